# The Windows program: ZorbelLauncher.exe, a windowed program (no console opens with it).
set_target_properties(zorbel-launcher PROPERTIES OUTPUT_NAME ZorbelLauncher WIN32_EXECUTABLE ON)
