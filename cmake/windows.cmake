# What the Windows build of quern takes from Debian: header-only libraries, each given by its own
# folder (never the whole of /usr/include, whose C library headers are Linux's), and stb's code
# compiled in (tools/common/stb_code.cpp).
set(QUERN_WINDOWS_HEADERS ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${QUERN_WINDOWS_HEADERS})
foreach(folder CLI nlohmann stb)
    if(NOT EXISTS /usr/include/${folder})
        message(FATAL_ERROR "/usr/include/${folder} is missing: scripts/setup installs it")
    endif()
    file(CREATE_LINK /usr/include/${folder} ${QUERN_WINDOWS_HEADERS}/${folder} SYMBOLIC)
endforeach()
add_library(quern_header_only INTERFACE)
target_include_directories(quern_header_only SYSTEM INTERFACE ${QUERN_WINDOWS_HEADERS})
add_library(CLI11::CLI11 ALIAS quern_header_only)
add_library(nlohmann_json::nlohmann_json ALIAS quern_header_only)
set(STB_INCLUDE_DIR ${QUERN_WINDOWS_HEADERS})
