// Holds a pthread mutex for one scope.
#pragma once

#include <pthread.h>

// Locks in the constructor and unlocks in the destructor, so early returns and exceptions release
// the mutex, which must outlive this object.
class VEXA_Mutex_Lock {
public:
  explicit VEXA_Mutex_Lock(pthread_mutex_t& mutex) : m_mutex(mutex) { pthread_mutex_lock(&m_mutex); }
  ~VEXA_Mutex_Lock() { pthread_mutex_unlock(&m_mutex); }
  VEXA_Mutex_Lock(const VEXA_Mutex_Lock&) = delete;
  VEXA_Mutex_Lock& operator=(const VEXA_Mutex_Lock&) = delete;

private:
  pthread_mutex_t& m_mutex;
};
