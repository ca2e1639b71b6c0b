# Installs `file` (a source or a file the build writes) into `destination` as
# <name>.gz, compressed as Debian wants documentation: -9, and -n for no name
# or time stamp, so the same file always gives the same bytes.
function(stello_install_gzipped file destination)
  get_filename_component(name ${file} NAME)
  set(gz ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND sh -c "gzip -9nc \"$0\" >\"$1\"" ${file} ${gz}
    DEPENDS ${file} VERBATIM)
  string(MAKE_C_IDENTIFIER "gzip_${destination}_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${gz})
  install(FILES ${gz} DESTINATION ${destination})
endfunction()
