# The command list: a small tool prints the host's contract with the page (every command of the
# table with its kind and argument keys, and every event of the event catalogue with its
# payload); the build writes it to command_list.json and rewrites the page's typed contract,
# frontend/src/host/contract.ts, when it changed. Tests fail when the front end, the mirror
# client or the mock host names a command the host lacks, and when the page and the host
# disagree on events, shell operations, argument keys or the contract file.
find_package(Python3 COMPONENTS Interpreter)
add_executable(vorrel_command_list tools/command_list.cpp)
target_link_libraries(vorrel_command_list PRIVATE vorrel_app_lib)
add_custom_command(TARGET vorrel_command_list POST_BUILD
  COMMAND vorrel_command_list ${CMAKE_BINARY_DIR}/command_list.json
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/write_contract.py
          --list ${CMAKE_BINARY_DIR}/command_list.json
          --shell-sources ${CMAKE_SOURCE_DIR}/src/platform
          --out ${CMAKE_SOURCE_DIR}/frontend/src/host/contract.ts
  COMMENT "Writing the command list and the page's contract"
  VERBATIM)

if(VORREL_TESTS)
  if(Python3_FOUND)
    add_test(NAME checks.command_list
      COMMAND ${VORREL_TEST_LAUNCHER} ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_commands.py
              --list-exe $<TARGET_FILE:vorrel_command_list>
              --frontend ${CMAKE_SOURCE_DIR}/frontend
              --awaiting ${CMAKE_SOURCE_DIR}/tools/commands_awaiting.txt)
    add_test(NAME checks.command_list_self_test
      COMMAND ${VORREL_TEST_LAUNCHER} ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_commands.py
              --self-test ${CMAKE_SOURCE_DIR}/tests/fixtures/command_list)
    add_test(NAME checks.contract
      COMMAND ${VORREL_TEST_LAUNCHER} ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_contract.py
              --list-exe $<TARGET_FILE:vorrel_command_list>
              --src ${CMAKE_SOURCE_DIR}/src
              --frontend ${CMAKE_SOURCE_DIR}/frontend)
    add_test(NAME checks.catalogues
      COMMAND ${VORREL_TEST_LAUNCHER} ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_catalogues.py
              --i18n ${CMAKE_SOURCE_DIR}/frontend/src/i18n
              --self-test ${CMAKE_SOURCE_DIR}/tests/fixtures/catalogues)
  endif()
endif()
