# The rules the fuzz targets check and what they compare the module with: `quern check`'s own
# reading of a settings file. One list for the fuzzing build and for the tests that replay the
# corpora.
set(QUERN_FUZZ_CHECK_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/settings_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/picture_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/param_sfo_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tools/companion/saves/param_sfo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tools/companion/check/settings_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tools/companion/drawn_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tools/common/button_names.cpp
)
