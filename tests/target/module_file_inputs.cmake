# Whether the build makes the module file again when the converter changes: the converter must
# be among the files the module file is made from. Asks the module file's own Ninja build.
#   cmake -DNINJA=... -DDIR=... -DCONVERTER=... -P module_file_inputs.cmake
execute_process(COMMAND ${NINJA} -C ${DIR} -t query quernsteadfold.prx
    OUTPUT_VARIABLE query RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "ninja cannot say what ${DIR}/quernsteadfold.prx is made from:\n${query}")
endif()
string(FIND "${query}" "\n    ${CONVERTER}\n" found)
if(found EQUAL -1)
    message(FATAL_ERROR "quernsteadfold.prx is not made again when the converter ${CONVERTER} "
                        "changes; it is made from:\n${query}")
endif()
message(STATUS "quernsteadfold.prx is made from the converter ${CONVERTER}")
