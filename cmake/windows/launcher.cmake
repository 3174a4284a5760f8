# The Windows program: ZorbelLauncher.exe, a windowed program (no console opens with it).
set_target_properties(zorbel-launcher PROPERTIES OUTPUT_NAME ZorbelLauncher WIN32_EXECUTABLE ON)

# Its icon, for Explorer, shortcuts and the taskbar: the project's own pictures packed into an .ico
# at build time. GLFW takes the icon named GLFW_ICON for the window's class, so the window shows it
# before the launcher sets its own.
enable_language(RC)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ZORBEL_ICON_PICTURES ${CMAKE_SOURCE_DIR}/assets/icon_256.png ${CMAKE_SOURCE_DIR}/assets/tray_64.png)
set(ZORBEL_ICON ${CMAKE_BINARY_DIR}/zorbel.ico)
add_custom_command(OUTPUT ${ZORBEL_ICON}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/windows/make_icon.py ${ZORBEL_ICON} ${ZORBEL_ICON_PICTURES}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/windows/make_icon.py ${ZORBEL_ICON_PICTURES}
  VERBATIM)
# Its application manifest (cmake/windows/ZorbelLauncher.manifest.in says what it asks for), as
# resource 1 of type 24: the one the system reads when it starts a program.
set(ZORBEL_MANIFEST ${CMAKE_BINARY_DIR}/ZorbelLauncher.manifest)
configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/ZorbelLauncher.manifest.in ${ZORBEL_MANIFEST} @ONLY)
set(ZORBEL_ICON_RC ${CMAKE_BINARY_DIR}/launcher_icon.rc)
file(CONFIGURE OUTPUT ${ZORBEL_ICON_RC}
  CONTENT "GLFW_ICON ICON \"@ZORBEL_ICON@\"\n1 24 \"@ZORBEL_MANIFEST@\"\n" @ONLY)
set_source_files_properties(${ZORBEL_ICON_RC} PROPERTIES OBJECT_DEPENDS "${ZORBEL_ICON};${ZORBEL_MANIFEST}")
target_sources(zorbel-launcher PRIVATE ${ZORBEL_ICON_RC})
