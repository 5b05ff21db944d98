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

// Tests: with stepping on, the stream thread's 100 ms sleeps wait for StepMusicStreamForTest,
// which lets it run one pass and returns once it waits again (false when no thread runs).
// WaitMusicStreamForTest waits until the thread waits or has ended.
void SetMusicStreamSteppedForTest(bool on);
bool StepMusicStreamForTest();
bool WaitMusicStreamForTest();
// A held thread does not end when asked (a stuck stream); the count is of stream threads alive.
void HoldMusicStreamForTest(bool on);
int MusicStreamThreadsForTest();
