# Settings, games and instances, snapshot and subscription records.
target_sources(lc_protocol PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/launcher_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/per_game_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_contract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_validation.cpp
)
