# Run at build time (cmake -P): a help2man include file with a section for each command that
# PROGRAM --help lists under "Commands:", named after it in capitals and holding the text
# PROGRAM COMMAND --help prints, verbatim, so that the man page carries each command's own
# help, in the overview's order, and a new command needs no change here.
#   PROGRAM  the program     OUTPUT  the include file
# The pages are English, whatever the locale of the build (help2man runs its program so too).
set(ENV{LC_ALL} C)
unset(ENV{LANGUAGE})

function(help_of arguments out)
  execute_process(COMMAND ${PROGRAM} ${arguments} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR text STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} ${arguments} gave status ${status} and no text")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The commands: the first word of each entry of the "Commands:" paragraph (an entry starts
# with two spaces and a letter; its other lines are indented further).
help_of(--help overview)
string(REGEX MATCH "\nCommands:\n[^\n]*(\n[^\n]+)*" paragraph "${overview}")
string(REGEX MATCHALL "\n  [a-z][a-z-]*" entries "${paragraph}")
if(NOT entries)
  message(FATAL_ERROR "${PROGRAM} --help lists no commands under \"Commands:\"")
endif()

set(sections "")
foreach(entry IN LISTS entries)
  string(STRIP "${entry}" command)
  help_of("${command};--help" text)
  # roff: a backslash is \e, a minus sign \- (so that options copy as typed), and a line
  # starting with . or ' would be a request.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(TOUPPER "${command}" section)
  string(APPEND sections "[${section}]\n.nf\n${text}.fi\n")
endforeach()
file(WRITE ${OUTPUT} "${sections}")
