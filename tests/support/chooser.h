// A stand-in for the desktop's file chooser, first on PATH: it answers
// with the name the test chose, byte for byte, and notes how it was called.
#pragma once

#include <string>

class Chooser {
  public:
    Chooser();  // a folder with an executable "zenity" in it
    ~Chooser(); // removes the folder
    Chooser(const Chooser&) = delete;
    Chooser& operator=(const Chooser&) = delete;

    std::string Path() const;                   // PATH for the player: this folder first
    void Choose(const std::string& name) const; // the next run prints this name and succeeds
    void Cancel() const;                        // the next run prints nothing and fails, as cancel does
    // How the next runs behave, each in place of the one set before.
    void Hang() const;                  // the next run stays open until killed
    void Fail_At_Once() const;          // the next run fails without a moment's wait
    void Flood() const;                 // the next run writes without end
    void Leave_Child() const;           // the next run ends, leaving a child that holds its output open
    bool Running() const;               // the last run has not ended, or not been waited for
    std::string Working_Folder() const; // where the last run ran
    void Kill() const;                  // kills the run that is open
    std::string Calls() const;          // one line of arguments a run
    std::string Folder() const { return folder_; }

  private:
    void Set_Behaviour(const char* name) const; // in place of the one before
    std::string folder_;
};
