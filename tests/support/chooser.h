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
    void Hang() const;                          // the next run stays open until killed
    void Kill() const;                          // kills the run that is open
    std::string Calls() const;                  // one line of arguments a run
    std::string Folder() const { return folder_; }

  private:
    std::string folder_;
};
