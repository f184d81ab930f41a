# One library per folder of src/. A folder's target exposes only that
# folder's headers (an include root holding a single link to the folder), so
# code reaches another folder's headers only through a target it links.
# Static, except with TAVELIN_SHARED_FOLDERS (the sanitizer build): there some
# sixty programs link the whole app, and linking it into each of them, once
# per program, cost more than compiling it.
option(TAVELIN_SHARED_FOLDERS "Build the folder libraries as shared libraries" OFF)

# Everything of the app compiles with these.
add_library(tavelin_common INTERFACE)
target_link_libraries(tavelin_common INTERFACE
  quillon_headers
  Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network Qt6::Svg
  QCoro6::Core QCoro6::Network)
target_compile_definitions(tavelin_common INTERFACE
  QT_NO_KEYWORDS QT_NO_FOREACH QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING)

# One precompiled header for every target of the app and its tests.
function(tavelin_add_pch name)
  add_library(${name} STATIC ${CMAKE_SOURCE_DIR}/cmake/pch_anchor.cpp)
  target_link_libraries(${name} PUBLIC tavelin_common)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_precompile_headers(${name} PRIVATE
    <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QVariant> <QtCore/QHash> <QtCore/QList>
    <QtCore/QByteArray> <QtCore/QJsonObject> <QtCore/QJsonArray> <QtCore/QJsonValue> <QtWidgets/QWidget>
    <QCoroTask> <memory> <functional> <optional> <variant> <vector>)
endfunction()
tavelin_add_pch(tavelin_pch)
if(TAVELIN_SANITIZE AND TAVELIN_FUZZ_COVERAGE)
  # The libraries the fuzz harnesses test compile with libFuzzer's coverage,
  # and clang takes a precompiled header only from a compile with the same.
  tavelin_add_pch(tavelin_pch_coverage)
  target_compile_options(tavelin_pch_coverage PRIVATE -fsanitize=fuzzer-no-link)
endif()

# Shares the precompiled header with a target of the app, its tests or tools.
function(tavelin_use_pch target)
  target_link_libraries(${target} PRIVATE tavelin_common)
  target_precompile_headers(${target} REUSE_FROM tavelin_pch)
endfunction()

# tavelin_folder_library(<folder> [INTERFACE] SOURCES <files...> LINKS <targets...>)
# Makes tavelin_<folder> from src/<folder>, linking exactly LINKS.
function(tavelin_folder_library folder)
  cmake_parse_arguments(F "INTERFACE" "" "SOURCES;LINKS" ${ARGN})
  set(name tavelin_${folder})
  set(root ${CMAKE_BINARY_DIR}/include-roots/${folder})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  endif()
  if(F_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
    target_link_libraries(${name} INTERFACE tavelin_common ${F_LINKS})
    return()
  endif()
  if(TAVELIN_SHARED_FOLDERS)
    add_library(${name} SHARED ${F_SOURCES})
  else()
    add_library(${name} STATIC ${F_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC tavelin_common ${F_LINKS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON POSITION_INDEPENDENT_CODE ON)
  tavelin_use_pch(${name})
endfunction()
