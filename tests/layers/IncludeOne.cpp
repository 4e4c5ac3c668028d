// One include, named by the build: see CMakeLists.txt beside this file.
#include MARVOK_LAYERS_HEADER
