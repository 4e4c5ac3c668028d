# Run at install time (cmake -P, or included by the install script): writes the desktop entry
# with the window named by its installed path in Exec and TryExec, since the prefix's bin/ is
# often not on PATH (/opt/marvok, ~/.local for a desktop session started without it).
#   SOURCE   the entry as it stands in the tree (Exec=marvok ..., TryExec=marvok)
#   OUTPUT   where the entry with the path goes
#   PROGRAM  the installed window's path
foreach(name SOURCE OUTPUT PROGRAM)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "DesktopEntry.cmake: ${name} is not set")
  endif()
endforeach()
if(PROGRAM MATCHES "[\n\r\t]")
  message(FATAL_ERROR "The window's path holds a control character; no desktop entry can name it: ${PROGRAM}")
endif()

# TryExec is a plain string: only the backslash needs its escape.
string(REPLACE "\\" "\\\\" try_exec "${PROGRAM}")

# Exec is a command line: an argument with a reserved character is quoted, and inside the
# quotes ", `, $ and \ take a backslash; a literal % is %%. The string escape (\\ for each
# backslash) applies on top, so a backslash in the path becomes four.
set(exec "${PROGRAM}")
if(exec MATCHES "[] \"'\\\\><~|&;$*?#()`[]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")

file(READ "${SOURCE}" entry)
set(entry "\n${entry}")
set(before "${entry}")
foreach(end " " "\n")
  string(REPLACE "\nExec=marvok${end}" "\nExec=${exec}${end}" entry "${entry}")
endforeach()
if(entry STREQUAL before)
  message(FATAL_ERROR "${SOURCE}: no 'Exec=marvok' line to give the installed path")
endif()
set(before "${entry}")
string(REPLACE "\nTryExec=marvok\n" "\nTryExec=${try_exec}\n" entry "${entry}")
if(entry STREQUAL before)
  message(FATAL_ERROR "${SOURCE}: no 'TryExec=marvok' line to give the installed path")
endif()
string(SUBSTRING "${entry}" 1 -1 entry)
file(WRITE "${OUTPUT}" "${entry}")
