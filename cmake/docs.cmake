# The `docs` target: the public header rendered as HTML with Doxygen (off by default).
option(TAVO_DOCS "Add the docs target (Doxygen HTML of include/tavo.h)" OFF)
if(TAVO_DOCS)
  find_package(Doxygen REQUIRED)
  set(DOXYGEN_PROJECT_NAME "tavo")
  set(DOXYGEN_PROJECT_NUMBER ${PROJECT_VERSION})
  set(DOXYGEN_PROJECT_BRIEF "media playback engine, C interface")
  set(DOXYGEN_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/docs)
  set(DOXYGEN_GENERATE_LATEX NO)
  set(DOXYGEN_OPTIMIZE_OUTPUT_FOR_C YES)
  set(DOXYGEN_EXTRACT_ALL YES)
  set(DOXYGEN_MARKDOWN_SUPPORT YES)
  set(DOXYGEN_TYPEDEF_HIDES_STRUCT NO)
  set(DOXYGEN_MACRO_EXPANSION YES)
  set(DOXYGEN_PREDEFINED "TAVO_API=")
  set(DOXYGEN_USE_MDFILE_AS_MAINPAGE ${PROJECT_SOURCE_DIR}/docs/README.md)
  set(DOXYGEN_EXAMPLE_PATH ${PROJECT_SOURCE_DIR}/examples)
  set(DOXYGEN_WARN_AS_ERROR NO)
  set(DOXYGEN_QUIET YES)
  doxygen_add_docs(docs
    ${PROJECT_SOURCE_DIR}/include/tavo.h
    ${PROJECT_SOURCE_DIR}/docs/README.md
    ${PROJECT_SOURCE_DIR}/docs/backend.md
    ${PROJECT_SOURCE_DIR}/docs/json.md
    ${PROJECT_SOURCE_DIR}/docs/configuration.md
    ${PROJECT_SOURCE_DIR}/docs/player.md
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Rendering the public header with Doxygen")
endif()
