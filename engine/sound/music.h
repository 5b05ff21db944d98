// The music player: one hidden window of class "MUSIC" whose procedure plays CD-DA tracks or
// streams PCM WAV files through a 128 KB looping buffer filled by a second thread.
#pragma once

#include "platform/user/user.h"
#include "platform/win/types.h"

constexpr win::UINT WM_MUSIC_PLAY = win::WM_USER;
constexpr win::UINT WM_MUSIC_STOP = win::WM_USER + 1;
constexpr win::UINT WM_MUSIC_PAUSE = win::WM_USER + 2;
constexpr win::UINT WM_MUSIC_VOLUME = win::WM_USER + 3;
constexpr win::UINT WM_MUSIC_POSITION = win::WM_USER + 4;

// kind 0 CD-DA, 1 PCM.
int CreateMusicWindow(win::HWND parent, int kind);
void DestroyMusicWindow();
int PlayMusic(int number, const char* path, int loopMode, int startNow);
void StopMusic();
void PauseMusic(int pause);
void SetMusicVolume(int volume);
void FadeMusic(int milliseconds, int target);
int IsMusicFading();
int IsMusicWindowOpen();
int IsMusicPlaying();
int GetMusicLoopMode();
win::DWORD GetMusicPosition();
int CheckMusicCD(const char* root);

win::LRESULT MusicPCMProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
win::LRESULT MusicCDProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);

// Tests: a held stream thread does not end when asked (a stuck stream); the count is of stream
// threads alive, also of those the player has let go; running: the current song's thread has
// not ended.
void HoldMusicStreamForTest(bool on);
int MusicStreamThreadsForTest();
bool IsMusicStreamRunningForTest();
