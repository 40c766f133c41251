#include "commands/relay/blocking_pool.hpp"

namespace talv::relay {

boost::asio::thread_pool& blocking_pool() {
  // Never destroyed: a job still blocked in a system call must not hold up process exit.
  static auto* pool = new boost::asio::thread_pool(4);
  return *pool;
}

}  // namespace talv::relay
