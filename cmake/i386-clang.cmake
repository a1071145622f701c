# The i386 build with clang, for the libFuzzer targets (clang's libFuzzer works with -m32).
include(${CMAKE_CURRENT_LIST_DIR}/i386.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
