# Run at build time (cmake -P): a help2man include file whose section SECTION holds the text
# PROGRAM ARGUMENTS prints, verbatim, so that a man page carries a subcommand's own help.
#   PROGRAM  the program     ARGUMENTS  its arguments (a list)
#   SECTION  the section's name          OUTPUT  the include file
# The pages are English, whatever the locale of the build (help2man runs its program so too).
set(ENV{LC_ALL} C)
unset(ENV{LANGUAGE})
execute_process(COMMAND ${PROGRAM} ${ARGUMENTS} OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR text STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} ${ARGUMENTS} gave status ${status} and no text")
endif()
# roff: a backslash is \e, a minus sign \- (so that options copy as typed), and a line
# starting with . or ' would be a request.
string(REPLACE "\\" "\\e" text "${text}")
string(REPLACE "-" "\\-" text "${text}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
file(WRITE ${OUTPUT} "[${SECTION}]\n.nf\n${text}.fi\n")
