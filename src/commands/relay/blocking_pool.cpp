#include "commands/relay/blocking_pool.hpp"

namespace talv::relay {

boost::asio::thread_pool& blocking_pool() {
  // Never destroyed: a lookup still blocked in the system resolver must not hold up process exit.
  static auto* pool = new boost::asio::thread_pool(4);
  return *pool;
}

}  // namespace talv::relay
