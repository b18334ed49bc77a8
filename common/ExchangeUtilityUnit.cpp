/*
 * Serializes exchanges per key, both between threads of this process and between processes. A
 * process-wide table maps each key to an entry that threads queue on, and only the thread that
 * wins the entry goes on to take the platform named lock for that key. Every entry field is
 * touched only under TableMutex.
 */
#include "ExchangeUtilityUnit.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "VX8ConfigUnit.h"
#include "platform/NamedLock.h"

namespace vx8 {
namespace {

// One entry per key in use in this process. The named lock excludes other processes; the
// entry excludes other threads of this one and counts the owner's recursion.
struct TLockEntry {
  // Meaningful only while Depth is above 0.
  std::thread::id Owner;
  unsigned Depth = 0;
  unsigned Users = 0;  // threads holding or waiting
  std::unique_ptr<platform::NamedLock> Lock;
  std::condition_variable Released;
};

std::mutex& TableMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, std::shared_ptr<TLockEntry>, std::less<>>& Table() {
  static std::map<std::string, std::shared_ptr<TLockEntry>, std::less<>> table;
  return table;
}

// Called with TableMutex held; tokens keep their entry alive through the shared pointer after it
// is erased from the table.
void Forget(const std::string& aKey, const std::shared_ptr<TLockEntry>& aEntry) {
  if (aEntry->Users == 0) {
    Table().erase(aKey);
  }
}

}  // namespace

struct TExchangeLockToken {
  std::string Key;
  std::shared_ptr<TLockEntry> Entry;
};

TExchangeLockHandle LockExchange(std::string_view aKey) {
  std::unique_lock lock(TableMutex());
  const std::string key(aKey);
  auto& slot = Table()[key];
  if (!slot) {
    slot = std::make_shared<TLockEntry>();
  }
  auto entry = slot;
  const auto self = std::this_thread::get_id();
  // A recursive take only deepens the count; Users was already counted by the first take.
  if (entry->Depth > 0 && entry->Owner == self) {
    ++entry->Depth;
    return new TExchangeLockToken{key, entry};
  }
  ++entry->Users;
  // Depth is already 1 while the owner waits for the named lock below, so other threads of this
  // process keep waiting here through that window.
  entry->Released.wait(lock, [&] { return entry->Depth == 0; });
  entry->Owner = self;
  entry->Depth = 1;
  // The table mutex is dropped so that a cross-process wait does not block threads working on
  // other keys.
  lock.unlock();

  auto named = platform::NamedLock::Acquire(aKey);  // may wait for another process

  lock.lock();
  // On failure the entry is handed on to the next waiting thread, and the caller gets nullptr.
  if (!named) {
    entry->Depth = 0;
    --entry->Users;
    entry->Released.notify_one();
    Forget(key, entry);
    return nullptr;
  }
  entry->Lock = std::move(named);
  return new TExchangeLockToken{key, entry};
}

void UnlockExchange(TExchangeLockHandle aHandle) {
  if (aHandle == nullptr) {
    return;
  }
  std::unique_ptr<TExchangeLockToken> token(aHandle);
  {
    std::lock_guard lock(TableMutex());
    auto& entry = *token->Entry;
    // Only the outermost release gives up the named lock and wakes one waiter.
    if (--entry.Depth == 0) {
      entry.Lock.reset();
      --entry.Users;
      entry.Released.notify_one();
      Forget(token->Key, token->Entry);
    }
  }
}

std::optional<std::uint32_t> IPv4FromText(std::string_view aText) {
  std::uint32_t address = 0;
  std::size_t position = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (position >= aText.size() || aText[position] != '.') {
        return std::nullopt;
      }
      ++position;
    }
    const std::size_t start = position;
    unsigned value = 0;
    // At most three digits per number, so "1234.1.1.1" stops after "123" and then fails on the
    // missing point.
    while (position < aText.size() && aText[position] >= '0' && aText[position] <= '9' &&
           position - start < 3) {
      value = value * 10 + static_cast<unsigned>(aText[position] - '0');
      ++position;
    }
    const std::size_t digits = position - start;
    // Rejects an empty number, one above 255, and leading zeros such as "01"; a lone "0" passes.
    if (digits == 0 || value > 255 || (digits > 1 && aText[start] == '0')) {
      return std::nullopt;
    }
    address = (address << 8U) | value;
  }
  if (position != aText.size()) {
    return std::nullopt;
  }
  return address;
}

bool IsIPv4Address(std::string_view aText) {
  const auto address = IPv4FromText(aText);
  // Accepted only when the parsed number, formatted back through IPv4Text, equals the input
  // exactly.
  return address && IPv4Text(*address) == aText;
}

}  // namespace vx8
