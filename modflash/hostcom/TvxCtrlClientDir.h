// The folder that holds this run's client names of the control sockets: a
// private folder (mode 0700, random name) made in /tmp for the run and
// removed with everything in it when the object goes. The daemons' client
// library binds its local name "wpa_ctrl_<pid>-<n>" there, so names that
// another user prepared in /tmp cannot block a run or catch its replies.
#pragma once

#include <string>

class TvxCtrlClientDir {
public:
  // Makes the folder; on failure path() is empty and the reason is logged.
  TvxCtrlClientDir();
  ~TvxCtrlClientDir();
  TvxCtrlClientDir(const TvxCtrlClientDir &) = delete;
  TvxCtrlClientDir &operator=(const TvxCtrlClientDir &) = delete;

  const std::string &path() const { return m_path; }

private:
  std::string m_path;
};
