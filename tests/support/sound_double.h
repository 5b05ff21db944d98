// The sound layer as effect tests see it: named sounds written into the test's sound folder,
// and what the 64 one-shot slots hold now (which sound, its volume, whether it plays, its
// committed 3D position), with the listener's committed state.
//
//   AddSound("se929");
//   ... run the effect ...
//   EXPECT_EQ(Names(), std::vector<std::string>{"se929"});
//
// Every sound gets a length of its own, by which a slot's buffer tells which one it holds.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/sound/sound.h"
#include "platform/dsound/dsound.h"
#include "tests/support/sound_fixture.h"

namespace testing_support {

struct SlotSound {
  std::string name;  // "?" for a buffer of a length no AddSound made
  SoundHandle handle;
  win::LONG volume = 0;
  bool playing = false;
  bool looping = false;
  bool has_3d = false;
  win::D3DVECTOR position = {0, 0, 0};  // committed 3D state
  win::D3DVECTOR velocity = {0, 0, 0};
};

class SoundStage : public sound_test::SoundFixture {
 protected:
  // sound\<name>.wav, mono 16-bit at 22050 Hz, about ms long.
  void AddSound(const std::string& name, int ms = 100) {
    const size_t frames = static_cast<size_t>(22050) * ms / 1000 + names_.size() + 1;
    std::vector<int16_t> samples(frames);
    for (size_t i = 0; i < frames; ++i) samples[i] = static_cast<int16_t>((i % 50) * 400 - 10000);
    const std::string data = sound_test::Samples16(samples);
    names_[static_cast<win::DWORD>(data.size())] = name;
    Write("sound/" + name + ".wav", sound_test::Wav(22050, 1, 16, data));
  }

  std::vector<SlotSound> Slots() const {
    std::vector<SlotSound> out;
    for (int i = 0; i < kSoundSlots; ++i) {
      const SoundHandle h = DS_GetSlotHandle(i);
      win::LPDIRECTSOUNDBUFFER buffer = DS_GetSoundBuffer(h);
      if (!buffer) continue;
      SlotSound s;
      s.handle = h;
      win::DSBCAPS caps = {};
      caps.dwSize = sizeof caps;
      buffer->GetCaps(&caps);
      auto name = names_.find(caps.dwBufferBytes);
      s.name = name == names_.end() ? "?" : name->second;
      buffer->GetVolume(&s.volume);
      win::DWORD status = 0;
      buffer->GetStatus(&status);
      s.playing = status & win::DSBSTATUS_PLAYING;
      s.looping = status & win::DSBSTATUS_LOOPING;
      if (win::LPDIRECTSOUND3DBUFFER b3 = DS_GetSound3DBuffer(h)) {
        s.has_3d = true;
        b3->GetPosition(&s.position);
        b3->GetVelocity(&s.velocity);
      }
      out.push_back(s);
    }
    return out;
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const SlotSound& s : Slots()) out.push_back(s.name);
    return out;
  }

  // The primary buffer's listener as last committed.
  static win::DS3DLISTENER Listener() {
    win::DS3DLISTENER p = {};
    p.dwSize = sizeof p;
    win::LPDIRECTSOUND3DLISTENER listener = DS_CreateListener();
    if (listener) {
      listener->GetAllParameters(&p);
      listener->Release();
    }
    return p;
  }

 private:
  std::map<win::DWORD, std::string> names_;  // by buffer bytes
};

}  // namespace testing_support
