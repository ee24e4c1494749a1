# The libraries of the static release (./dev release, packaging/release/build.sh): the same
# target names that find_package gives the dynamic build, each made from a static archive.
# Debian ships the archives of OpenSSL, zlib, RE2, yaml-cpp, c-ares and nghttp2 in their -dev
# packages; libcurl, simdjson and libpq are built from Debian's source packages by the release
# script, which hands their places in here.
set(TARNWICK_CURL_SOURCE "" CACHE PATH "Debian's curl source tree (headers)")
set(TARNWICK_CURL_LIBRARY "" CACHE FILEPATH "libcurl.a built from it")
set(TARNWICK_SIMDJSON_SOURCE "" CACHE PATH "Debian's simdjson source tree (its single-file amalgamation)")
set(TARNWICK_PQ_PREFIX "" CACHE PATH "libpq built from PostgreSQL's source: include/ and lib/ (libpq.a, libpgcommon_shlib.a, libpgport_shlib.a)")
foreach(var TARNWICK_CURL_SOURCE TARNWICK_CURL_LIBRARY TARNWICK_SIMDJSON_SOURCE TARNWICK_PQ_PREFIX)
  if(NOT EXISTS "${${var}}")
    message(FATAL_ERROR "TARNWICK_STATIC_RELEASE needs ${var} (got \"${${var}}\")")
  endif()
endforeach()

# No dynamic section and no interpreter: nothing is looked up on the machine it runs on. The
# code that would load a name service module reads the files itself instead (TARNWICK_NO_NSS).
add_link_options(-static)
add_compile_definitions(TARNWICK_NO_NSS)

function(tarnwick_static_archive target name)
  find_library(tarnwick_lib_${name} NAMES lib${name}.a REQUIRED NO_CMAKE_PATH NO_CMAKE_ENVIRONMENT_PATH)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${tarnwick_lib_${name}})
endfunction()

tarnwick_static_archive(ZLIB::ZLIB z)
tarnwick_static_archive(OpenSSL::Crypto crypto)
tarnwick_static_archive(OpenSSL::SSL ssl)
set_target_properties(OpenSSL::Crypto PROPERTIES INTERFACE_LINK_LIBRARIES "Threads::Threads;${CMAKE_DL_LIBS}")
set_target_properties(OpenSSL::SSL PROPERTIES INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
tarnwick_static_archive(tarnwick_cares cares)
tarnwick_static_archive(tarnwick_nghttp2 nghttp2)
tarnwick_static_archive(yaml-cpp yaml-cpp)
tarnwick_static_archive(PkgConfig::RE2 re2)
set_target_properties(PkgConfig::RE2 PROPERTIES INTERFACE_LINK_LIBRARIES Threads::Threads)

add_library(CURL::libcurl STATIC IMPORTED GLOBAL)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION ${TARNWICK_CURL_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${TARNWICK_CURL_SOURCE}/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "tarnwick_nghttp2;tarnwick_cares;OpenSSL::SSL;ZLIB::ZLIB;Threads::Threads")

# libpq and the two helper archives it is built against (PostgreSQL's common code and its
# portability layer), in that order for the linker; TLS and SCRAM through OpenSSL.
add_library(tarnwick_pgcommon STATIC IMPORTED GLOBAL)
set_target_properties(tarnwick_pgcommon PROPERTIES IMPORTED_LOCATION ${TARNWICK_PQ_PREFIX}/lib/libpgcommon_shlib.a)
add_library(tarnwick_pgport STATIC IMPORTED GLOBAL)
set_target_properties(tarnwick_pgport PROPERTIES IMPORTED_LOCATION ${TARNWICK_PQ_PREFIX}/lib/libpgport_shlib.a)
add_library(PkgConfig::PQ STATIC IMPORTED GLOBAL)
set_target_properties(PkgConfig::PQ PROPERTIES
  IMPORTED_LOCATION ${TARNWICK_PQ_PREFIX}/lib/libpq.a
  INTERFACE_INCLUDE_DIRECTORIES ${TARNWICK_PQ_PREFIX}/include
  INTERFACE_LINK_LIBRARIES "tarnwick_pgcommon;tarnwick_pgport;OpenSSL::SSL;OpenSSL::Crypto;Threads::Threads")

# simdjson as its one amalgamated source file; it picks its kernel for the processor at run time.
add_library(tarnwick_simdjson STATIC ${TARNWICK_SIMDJSON_SOURCE}/singleheader/simdjson.cpp)
target_include_directories(tarnwick_simdjson SYSTEM PUBLIC ${TARNWICK_SIMDJSON_SOURCE}/singleheader)
set_target_properties(tarnwick_simdjson PROPERTIES UNITY_BUILD OFF)
add_library(simdjson::simdjson ALIAS tarnwick_simdjson)
