# LUMIVANE_SANITIZE=address builds everything with ASan+UBSan, =thread with TSan.
# LUMIVANE_SANITIZER_TEST_PROPERTIES: the CTest properties every test gets in
# such a build. The thread build's tests read cmake/tsan.supp, with both
# stacks of every lock-order edge (its deadlock entries name the lock taken
# first as well); these come ahead of the caller's own TSAN_OPTIONS, which
# are kept and win on any flag they repeat.
set(LUMIVANE_SANITIZER_TEST_PROPERTIES "")
if(LUMIVANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(LUMIVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  set(LUMIVANE_SANITIZER_TEST_PROPERTIES ENVIRONMENT_MODIFICATION
    "TSAN_OPTIONS=string_prepend:suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp:second_deadlock_stack=1:")
elseif(NOT LUMIVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "LUMIVANE_SANITIZE must be empty, address or thread (got '${LUMIVANE_SANITIZE}')")
endif()
