# Helpers shared by every module's CMakeLists.txt.

# Adds every immediate subdirectory that has a CMakeLists.txt, so a new module needs no edit here.
function(lumo_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Warnings are errors in the system's own code and in the stand-ins.
function(lumo_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-unused-parameter)
  # The fuzz build's compiler warns on its own terms; the gcc build holds the rule.
  if(LUMO_FUZZ)
    target_compile_options(${target} PRIVATE -Wno-error)
  endif()
endfunction()

# lumo_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
function(lumo_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  set(props TIMEOUT 300)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# lumo_platform_library(<name> LIBS <deps...>): a stand-in library made of every .cpp in its folder.
# Stand-ins are shared libraries: the emulated machine (its clock, handle table, registry...) is
# one per process, whichever modules are loaded into it.
function(lumo_platform_library name)
  cmake_parse_arguments(P "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} SHARED ${sources} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/Platform)
  target_link_libraries(${name} PUBLIC ${P_LIBS} Threads::Threads)
  lumo_strict(${name})
endfunction()
