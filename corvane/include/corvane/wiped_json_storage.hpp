#pragma once

#include <boost/json/storage_ptr.hpp>

namespace corvane {

// Storage for JSON that may hold a PIN (page frames, worker requests): every block is wiped
// before it goes back, so the parser's scratch values and the parsed value leave no copy behind.
// One shared, stateless resource that lives for the whole program.
boost::json::storage_ptr wiped_json_storage();

}  // namespace corvane
