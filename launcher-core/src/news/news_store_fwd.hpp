#pragma once

// The news store, declared without its header (news_documents.hpp) for the
// headers that only point to it.
namespace launcher_core::news {
class NewsStore;
}  // namespace launcher_core::news
