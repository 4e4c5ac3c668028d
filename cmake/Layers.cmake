# Layers the build enforces. A target publishes a staging folder of its own in the build tree
# that holds only links to the source folders (or single headers) it owns, so an include
# keeps its layer prefix ("audio/core/TAuInput.h") and resolves only through a target that is
# linked: an include of a layer the target does not link fails to compile instead of finding
# the file quietly under the repository root.
#
# marvok_publish(target [FOLDERS dir...] [FILES header...] [PRIVATE])
#   dir and header are relative to the top of the source tree. A library publishes them to its
#   users (INTERFACE for an interface library); an executable, a module or PRIVATE keeps them
#   to itself.
function(marvok_publish target)
  cmake_parse_arguments(ARG "PRIVATE" "" "FOLDERS;FILES" ${ARGN})
  set(stage ${CMAKE_BINARY_DIR}/include/${target})
  foreach(path IN LISTS ARG_FOLDERS ARG_FILES)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${path})
      message(FATAL_ERROR "marvok_publish(${target}): ${path} does not exist")
    endif()
    get_filename_component(parent ${stage}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(REMOVE ${stage}/${path})   # a link left by an earlier configure
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${stage}/${path} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  elseif(ARG_PRIVATE OR type STREQUAL "EXECUTABLE" OR type STREQUAL "MODULE_LIBRARY")
    set(scope PRIVATE)
  else()
    set(scope PUBLIC)
  endif()
  target_include_directories(${target} ${scope} ${stage})
endfunction()
