# The recognizer's language data for the Windows build: Debian's German and
# English .traineddata (the same files on every architecture) copied into
# tessdata/ in the build folder, beside the programs, where Tesseract looks
# when it is given no data folder.
set(TESSDATA_SOURCE_DIR /usr/share/tesseract-ocr/5/tessdata)
set(TESSDATA_LANGUAGES deu eng)

set(tessdata_files)
foreach(lang IN LISTS TESSDATA_LANGUAGES)
  set(source ${TESSDATA_SOURCE_DIR}/${lang}.traineddata)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "${source} is missing: bash scripts/setup.sh --windows installs it")
  endif()
  set(copy ${CMAKE_BINARY_DIR}/tessdata/${lang}.traineddata)
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${copy}
    DEPENDS ${source}
    COMMENT "Copying the ${lang} language data"
    VERBATIM)
  list(APPEND tessdata_files ${copy})
endforeach()
add_custom_target(mervane_tessdata ALL DEPENDS ${tessdata_files})
