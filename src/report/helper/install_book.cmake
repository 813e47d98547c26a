# cmake -DBOOK=<built BOOK.xls> -DPROGRAM_DIR=<program folder> -P install_book.cmake
#
# Puts the workbook into the program folder unless one is there: the station writes into that one,
# and a plant may have adapted it.
if(NOT EXISTS ${PROGRAM_DIR}/BOOK.xls)
  file(COPY ${BOOK} DESTINATION ${PROGRAM_DIR})
endif()
