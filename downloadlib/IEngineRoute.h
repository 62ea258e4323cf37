// What the job manager asks of the engine route beyond the route contract: the
// engine string the host gives with LibSetEngineString. The manager knows no
// route class; it finds this interface on its engine route.
//
// Called by the job manager under the library lock.
#pragma once

class IEngineRoute {
 public:
  // Keeps the text (null counts as empty; at most 259 characters are kept) and
  // hands it to the engine when a connection exists.
  virtual void SetEngineText(const char* text) = 0;

 protected:
  ~IEngineRoute() = default;
};
