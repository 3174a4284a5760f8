# The Windows build of the tests: the tests of the core (and the screens) that need no POSIX
# calls, and the real ZorbelLauncher.exe, run under Wine against the Linux dev studio of a Linux build
# (ZORBEL_LINUX_STUDIO).
find_package(GTest REQUIRED)
set(ZORBEL_LINUX_STUDIO "${CMAKE_SOURCE_DIR}/build/tools/zorbel-studio" CACHE FILEPATH
  "The dev studio of a Linux build, started by the tests under Wine")

set(ZORBEL_WINDOWS_TEST_SRC
  catalogue_test.cpp command_line_test.cpp results_channel_test.cpp safe_entry_path_test.cpp
  server_json_test.cpp main_window_text_test.cpp path_text_test.cpp
  account_test.cpp backgrounds_test.cpp news_test.cpp picture_codec_test.cpp presence_test.cpp update_check_test.cpp
  e2e_launcher_test_windows.cpp support/launcher_process_windows.cpp
  support/dev_studio_controls.cpp support/dev_studio_windows.cpp support/private_home_windows.cpp
  support/zip_builder.cpp support/ui_driver.cpp support/reference_sha256_windows.cpp
  shortcuts_test_windows.cpp self_update_test_windows.cpp tray_test_windows.cpp launcher_tray_test_windows.cpp
  launcher_icon_test_windows.cpp support/unix_command_windows.cpp support/wine_desktop_windows.cpp
  zip_stream_test.cpp file_writer_thread_test.cpp posix_file_test_windows.cpp)
list(TRANSFORM ZORBEL_WINDOWS_TEST_SRC PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)

add_executable(zorbel-tests ${ZORBEL_WINDOWS_TEST_SRC})
target_compile_options(zorbel-tests PRIVATE ${ZORBEL_WARNINGS} -Wno-restrict
  -include ${CMAKE_CURRENT_SOURCE_DIR}/support/posix_env_windows.hpp)
target_include_directories(zorbel-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(zorbel-tests PRIVATE zorbel_ui zorbel_desktop zorbel_core zorbel_assets imgui_sys
  GTest::gtest GTest::gtest_main CURL::libcurl PkgConfig::ARCHIVE PkgConfig::STB PkgConfig::ZSTD ZLIB::ZLIB ws2_32)
target_compile_definitions(zorbel-tests PRIVATE
  ZORBEL_STUDIO_EXE="${ZORBEL_LINUX_STUDIO}"
  ZORBEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# The demo content with the Windows fake game and chat app in its packages, made on the build machine
# (python3) for the launcher's tests.
set(ZORBEL_DEMO_CONTENT ${CMAKE_CURRENT_BINARY_DIR}/demo-content)
set(ZORBEL_DEMO_SCRIPT ${CMAKE_SOURCE_DIR}/tools/demo/make_demo_content.sh)
add_custom_command(OUTPUT ${ZORBEL_DEMO_CONTENT}.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZORBEL_DEMO_CONTENT}
  COMMAND ${ZORBEL_DEMO_SCRIPT} ${ZORBEL_DEMO_CONTENT} $<TARGET_FILE:zorbel-fake-game> $<TARGET_FILE:zorbel-fake-chat>
  COMMAND ${CMAKE_COMMAND} -E touch ${ZORBEL_DEMO_CONTENT}.stamp
  DEPENDS ${ZORBEL_DEMO_SCRIPT} ${CMAKE_SOURCE_DIR}/tools/demo/demo_content.py zorbel-fake-game zorbel-fake-chat
  VERBATIM)
add_custom_target(zorbel-demo-content DEPENDS ${ZORBEL_DEMO_CONTENT}.stamp)
# Wine reaches the build machine's files through drive Z:.
target_compile_definitions(zorbel-tests PRIVATE
  ZORBEL_LAUNCHER_EXE="Z:$<TARGET_FILE:zorbel-launcher>"
  ZORBEL_DEMO_CONTENT="Z:${ZORBEL_DEMO_CONTENT}")
add_dependencies(zorbel-tests zorbel-launcher zorbel-demo-content)

# The stand-in launcher of the self-update tests, beside the test program.
add_executable(zorbel-launcher-stub support/new_launcher_stub_windows.c)
add_dependencies(zorbel-tests zorbel-launcher-stub)

