# cmake -DSOFFICE=... -DSOURCE=book.fods -DOUTPUT=.../BOOK.xls -DWORK=<scratch folder> -P make_book.cmake
#
# Converts the workbook source to a binary .xls (BIFF8). The office gets a fresh profile of its own:
# one profile serves one office process, and a second start on a profile in use hands its work to
# the running office and returns at once without converting.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/out)
get_filename_component(name ${SOURCE} NAME_WE)
execute_process(
  COMMAND ${SOFFICE} -env:UserInstallation=file://${WORK}/profile --headless --norestore
          --convert-to "xls:MS Excel 97" --outdir ${WORK}/out ${SOURCE}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out
  TIMEOUT 180)
if(NOT result EQUAL 0 OR NOT EXISTS ${WORK}/out/${name}.xls)
  message(FATAL_ERROR "LibreOffice did not convert ${SOURCE} (${result}):\n${out}")
endif()
file(RENAME ${WORK}/out/${name}.xls ${OUTPUT})
file(REMOVE_RECURSE ${WORK})
