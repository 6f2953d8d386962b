# The Xvfb fixture (a private X server and an xcb window writer) is shared by
# the tests and the benchmarks, so it is defined whenever either is built.
add_library(lumivane_xvfb_fixture STATIC ${PROJECT_SOURCE_DIR}/tests/fixtures/xvfb_fixture.cpp)
lumivane_warnings(lumivane_xvfb_fixture)
target_include_directories(lumivane_xvfb_fixture PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(lumivane_xvfb_fixture PUBLIC lumivane_core PRIVATE PkgConfig::XCB)

# Stages one active window on $DISPLAY and exits (used by scripts/bench).
add_executable(xvfb_window ${PROJECT_SOURCE_DIR}/tests/fixtures/xvfb_window.cpp)
lumivane_warnings(xvfb_window)
target_link_libraries(xvfb_window PRIVATE lumivane_xvfb_fixture)
