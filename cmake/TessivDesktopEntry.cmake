# Writes the desktop entry for an application directory at `root`: the
# program and icon by absolute path, quoted and escaped as entries require.
function(tessiv_write_desktop_entry template root output)
  set(program "${root}/bin/Tessiv")
  foreach(special "\\" "\"" "`" "$")
    string(REPLACE "${special}" "\\${special}" program "${program}")
  endforeach()
  string(REPLACE "\\" "\\\\" program "${program}")
  string(REPLACE "%" "%%" program "${program}")
  set(TESSIV_DESKTOP_EXEC "\"${program}\"")
  set(TESSIV_DESKTOP_ICON "${root}/${TESSIV_DESKTOP_ICON_PATH}")
  configure_file(${template} ${output} @ONLY)
endfunction()
