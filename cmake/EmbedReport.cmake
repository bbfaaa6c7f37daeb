# The deviation report's HTML template and logo are compiled into lmx as byte arrays generated at
# build time from resources/report.
embed_files(lmx ${CMAKE_BINARY_DIR}/generated/report ${CMAKE_SOURCE_DIR}/resources/report
  DeviationReport.html ReportTemplateData
  Logo.svg ReportLogoData)
