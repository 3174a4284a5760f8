# ZORBEL_SANITIZE builds every target (program, tools, tests) under a sanitizer:
#   address  AddressSanitizer with UndefinedBehaviorSanitizer; any finding ends the program.
#   thread   ThreadSanitizer.
# Both at -O1: fast enough to run the whole suite, and the reports' stacks stay readable.
set(ZORBEL_SANITIZE "" CACHE STRING "Sanitizer to build with: address (with undefined) or thread; empty for none")
set_property(CACHE ZORBEL_SANITIZE PROPERTY STRINGS "" address thread)

if(ZORBEL_SANITIZE STREQUAL "address")
  set(ZORBEL_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(ZORBEL_SANITIZE STREQUAL "thread")
  set(ZORBEL_SANITIZE_FLAGS -fsanitize=thread)
elseif(NOT ZORBEL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZORBEL_SANITIZE must be address, thread or empty, not \"${ZORBEL_SANITIZE}\"")
endif()

if(ZORBEL_SANITIZE_FLAGS)
  # GCC's instrumentation makes -Wmaybe-uninitialized report values the code always sets (inside
  # libstdc++'s regex and std::function, for one); the unsanitized builds keep the warning.
  list(APPEND ZORBEL_WARNINGS -Wno-maybe-uninitialized)
  add_compile_options(${ZORBEL_SANITIZE_FLAGS} -O1 -g -fno-omit-frame-pointer)
  add_link_options(${ZORBEL_SANITIZE_FLAGS})
endif()
