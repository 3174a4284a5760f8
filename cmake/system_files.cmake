# Files named for a system belong to that system's build only: the Windows build leaves out the
# "*_linux.cpp" files, every other build the "*_windows.cpp" files.
function(zorbel_pick_system_files list_var)
  set(files ${${list_var}})
  if(WIN32)
    list(FILTER files EXCLUDE REGEX "_linux\\.cpp$")
  else()
    list(FILTER files EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  set(${list_var} ${files} PARENT_SCOPE)
endfunction()
