# Delay-import libraries for the system DLLs that are not on Windows' list of
# known DLLs. A DLL imported the ordinary way is found by the loader's standard
# search before the program's first line runs, and that search starts in the
# program's own folder: a DLL planted there under a system name would be taken.
# Delay-imported, the DLL is loaded on its first call, after the program has
# restricted the search to the system folder.
#
# kx_delay_import(<target> <def file>): an interface target that links the
# delay-import library made from the .def file (LIBRARY line and the functions
# the program calls). A function missing from the .def fails at link time.
function(kx_delay_import target def)
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "dlltool is needed to build delay-import libraries")
  endif()
  get_filename_component(stem ${def} NAME_WE)
  set(lib ${CMAKE_BINARY_DIR}/delayload/lib${stem}_delay.a)
  add_custom_command(
    OUTPUT ${lib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/delayload
    COMMAND ${CMAKE_DLLTOOL} -m i386:x86-64 -d ${def} -y ${lib}
    DEPENDS ${def}
    COMMENT "Delay-import library for ${stem}"
    VERBATIM)
  add_custom_target(${target}_library DEPENDS ${lib})
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE ${lib})
  add_dependencies(${target} ${target}_library)
endfunction()
