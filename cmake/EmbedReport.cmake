# The deviation report's HTML template and logo are compiled into lmx as byte arrays generated at
# build time from resources/report.
set(_report_out_dir ${CMAKE_BINARY_DIR}/generated/report)
set(_report_sources)
foreach(_pair IN ITEMS "DeviationReport.html;ReportTemplateData" "Logo.svg;ReportLogoData")
  list(GET _pair 0 _file)
  list(GET _pair 1 _symbol)
  set(_in ${CMAKE_SOURCE_DIR}/resources/report/${_file})
  set(_out ${_report_out_dir}/${_symbol}.cpp)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${_in} -DOUTPUT=${_out} -DSYMBOL=${_symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS ${_in} ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
    COMMENT "Embedding ${_in}"
    VERBATIM)
  list(APPEND _report_sources ${_out})
endforeach()
target_sources(lmx PRIVATE ${_report_sources})
