# The command list: a small tool prints every command of the host's table (name, kind, argument
# keys); the build writes it to command_list.json, and a test fails when the front end, the
# mirror client or the mock host names a command the host lacks.
add_executable(vorrel_command_list tools/command_list.cpp)
target_link_libraries(vorrel_command_list PRIVATE vorrel_app_lib)
add_custom_command(TARGET vorrel_command_list POST_BUILD
  COMMAND vorrel_command_list ${CMAKE_BINARY_DIR}/command_list.json
  COMMENT "Writing the command list"
  VERBATIM)

if(VORREL_TESTS)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    add_test(NAME checks.command_list
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_commands.py
              --list-exe $<TARGET_FILE:vorrel_command_list>
              --frontend ${CMAKE_SOURCE_DIR}/frontend
              --awaiting ${CMAKE_SOURCE_DIR}/tools/commands_awaiting.txt)
    add_test(NAME checks.command_list_self_test
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_commands.py
              --self-test ${CMAKE_SOURCE_DIR}/tests/fixtures/command_list)
  endif()
endif()
