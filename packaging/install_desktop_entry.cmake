# Runs at install time: writes the desktop entry whose Exec names the
# installed program by its full path, quoted as a desktop entry's Exec
# argument (\ " ` $ take a backslash, % doubles) and then escaped as a string
# value (every backslash doubles once more) -- the form of the autostart entry.
# In: TAV_ENTRY_TEMPLATE, TAV_ENTRY_WORK, TAV_BINDIR, TAV_DATADIR.
set(_exe "${CMAKE_INSTALL_PREFIX}/${TAV_BINDIR}/tavorine")
string(REPLACE "\\" "\\\\" _exec "${_exe}")
string(REPLACE "\"" "\\\"" _exec "${_exec}")
string(REPLACE "`" "\\`" _exec "${_exec}")
string(REPLACE "$" "\\$" _exec "${_exec}")
string(REPLACE "%" "%%" _exec "${_exec}")
string(REPLACE "\\" "\\\\" _exec "${_exec}")
set(TAV_DESKTOP_EXEC "\"${_exec}\"")
configure_file("${TAV_ENTRY_TEMPLATE}" "${TAV_ENTRY_WORK}/tavorine.desktop" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${TAV_DATADIR}/applications"
     TYPE FILE FILES "${TAV_ENTRY_WORK}/tavorine.desktop")
