# The persisted state records of the data root. Each record lives beside the
# module that owns it; they build as one library because they share the
# process identity codecs and depend on nothing but the JSON engine.
add_library(lc_records STATIC
  ${CMAKE_CURRENT_LIST_DIR}/supervise/process_identity_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/supervise/instance_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/supervise/monitor_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/supervise/owner_activation_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install/activation_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install/activation_journal_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install/completion_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/selfupdate/generation_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/selfupdate/self_update_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/selfupdate/commit_gate_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime/runtime_descriptor_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime/runtime_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/checker/checker_state_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/migrate/migration_receipt_records.cpp
)
target_include_directories(lc_records PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# platform: the identity type only (platform/process_identity.hpp).
target_link_libraries(lc_records PUBLIC lc_json lc_protocol platform PRIVATE OpenSSL::Crypto)
