# The command payload records, one list per group of records.
include(${CMAKE_CURRENT_LIST_DIR}/contract_sources_1.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/contract_sources_2.cmake OPTIONAL)
