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

# libarchive, for the ZIP archives of backup, restore, verify, copy-save and delete: Debian has
# no Windows build of it, so its source package (the upstream release with Debian's own fixes
# applied, verified by apt against Debian's signed index; scripts/setup adds the deb-src entry)
# is fetched into this build folder once and built as a static library with the same compiler,
# with only what a stored or deflated ZIP needs: zlib (Debian's libz-mingw-w64-dev), and no other
# compressor, no iconv, no XML, no crypto, none of its own programs.
set(QUERN_LIBARCHIVE_SOURCES ${CMAKE_BINARY_DIR}/libarchive-source)
file(GLOB QUERN_LIBARCHIVE_SOURCE_DIR LIST_DIRECTORIES true ${QUERN_LIBARCHIVE_SOURCES}/libarchive-*/)
if(NOT QUERN_LIBARCHIVE_SOURCE_DIR)
    message(STATUS "Fetching Debian's source of libarchive into ${QUERN_LIBARCHIVE_SOURCES}")
    file(MAKE_DIRECTORY ${QUERN_LIBARCHIVE_SOURCES})
    execute_process(COMMAND apt-get source --quiet libarchive
        WORKING_DIRECTORY ${QUERN_LIBARCHIVE_SOURCES} RESULT_VARIABLE fetched
        OUTPUT_VARIABLE fetch_output ERROR_VARIABLE fetch_output)
    file(GLOB QUERN_LIBARCHIVE_SOURCE_DIR LIST_DIRECTORIES true
        ${QUERN_LIBARCHIVE_SOURCES}/libarchive-*/)
    if(NOT fetched EQUAL 0 OR NOT QUERN_LIBARCHIVE_SOURCE_DIR)
        file(REMOVE_RECURSE ${QUERN_LIBARCHIVE_SOURCES})
        message(FATAL_ERROR "apt-get source libarchive failed (scripts/setup adds Debian's "
            "deb-src entry and dpkg-dev):\n${fetch_output}")
    endif()
endif()
set(QUERN_MINGW_ZLIB ${CMAKE_FIND_ROOT_PATH}/lib/libz.a)
if(NOT EXISTS ${QUERN_MINGW_ZLIB})
    message(FATAL_ERROR "${QUERN_MINGW_ZLIB} is missing: scripts/setup installs libz-mingw-w64-dev")
endif()
include(ExternalProject)
set(QUERN_LIBARCHIVE_BUILD ${CMAKE_BINARY_DIR}/libarchive-build)
set(QUERN_LIBARCHIVE_LIBRARY ${QUERN_LIBARCHIVE_BUILD}/libarchive/libarchive_static.a)
ExternalProject_Add(libarchive_mingw
    SOURCE_DIR ${QUERN_LIBARCHIVE_SOURCE_DIR}
    BINARY_DIR ${QUERN_LIBARCHIVE_BUILD}
    CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
        -DCMAKE_BUILD_TYPE=Release
        -DZLIB_INCLUDE_DIR=${CMAKE_FIND_ROOT_PATH}/include
        -DZLIB_LIBRARY=${QUERN_MINGW_ZLIB}
        -DENABLE_ZLIB=ON
        -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_OPENSSL=OFF -DENABLE_CNG=OFF
        -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF
        -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF
        -DENABLE_PCRE2POSIX=OFF -DENABLE_LIBGCC=OFF -DENABLE_ICONV=OFF -DENABLE_XATTR=OFF
        -DENABLE_ACL=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF
        -DENABLE_INSTALL=OFF -DENABLE_WERROR=OFF -DPOSIX_REGEX_LIB=NONE
    BUILD_COMMAND ${CMAKE_COMMAND} --build . --target archive_static
    BUILD_BYPRODUCTS ${QUERN_LIBARCHIVE_LIBRARY}
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD ON)
add_library(quern_libarchive STATIC IMPORTED GLOBAL)
set_target_properties(quern_libarchive PROPERTIES IMPORTED_LOCATION ${QUERN_LIBARCHIVE_LIBRARY})
target_include_directories(quern_libarchive SYSTEM INTERFACE
    ${QUERN_LIBARCHIVE_SOURCE_DIR}/libarchive)
target_compile_definitions(quern_libarchive INTERFACE LIBARCHIVE_STATIC)
target_link_libraries(quern_libarchive INTERFACE ${QUERN_MINGW_ZLIB})
add_dependencies(quern_libarchive libarchive_mingw)
add_library(LibArchive::LibArchive ALIAS quern_libarchive)
