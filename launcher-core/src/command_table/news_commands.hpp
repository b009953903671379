#pragma once
#include <string_view>

#include "command_table/command_row.hpp"
#include "protocol/news_contract.hpp"

// The rows of news (command_row.hpp says what each column means).
namespace launcher_core::command_table {

namespace p = protocol;
using enum Runs;
using enum EmptyParams;

// clang-format off
struct GetNews : CommandTraits<p::GetNewsRequest, p::GetNewsResponse, connection_task, absent> {
  static constexpr std::string_view name = "get_news"; };

struct FetchNews : CommandTraits<p::FetchNewsRequest, p::FetchNewsResponse, blocking_pool, absent> {
  static constexpr std::string_view name = "fetch_news";
  static constexpr AnswerWait answer = kUnboundedAnswer;  // feed and images
};

struct GetImportant : CommandTraits<p::GetImportantRequest, p::GetImportantResponse, connection_task, absent> {
  static constexpr std::string_view name = "get_important"; };

// clang-format on

}  // namespace launcher_core::command_table
