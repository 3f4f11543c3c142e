#include "webcam/webcam_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>


namespace webcam {

// The GUI thread reads the values while the capture thread writes them.
static_assert(std::atomic<float>::is_always_lock_free);

namespace {

// 440 * 2^(n / 12) for n semitones from A4, in extended precision, stored as
// single: the same pitch law as the playing surface.
float SemitonesFromA4(long double n) {
  const long double ln2 = 0.6931471805599453L;
  const long double twelfth = 0.08333333333333333L;
  return static_cast<float>(std::exp(n * ln2 * twelfth) * 440.0L);
}

// Sum of the three byte differences against the threshold.
inline bool Changed(const uint8_t* a, const uint8_t* b, int k, unsigned t) {
  const int p = 3 * k;
  const unsigned d = static_cast<unsigned>(std::abs(a[p] - b[p]) + std::abs(a[p + 1] - b[p + 1]) +
                                           std::abs(a[p + 2] - b[p + 2]));
  return d >= t;
}

void CopyInto(TPicture& R, const platform::TVideoFrame& Frame) {
  const int W = std::min(std::max(Frame.Width, 0), MaxFrameWidth);
  const int H = std::max(Frame.Height, 0);
  R.Width = W;
  R.Height = H;
  R.Pixels.resize(static_cast<size_t>(W) * H * 3);
  if (W == 0) return;  // nothing to copy, and no buffer to copy into
  for (int r = 0; r < H; ++r)
    std::memcpy(R.Pixels.data() + static_cast<size_t>(r) * W * 3,
                Frame.Pixels + static_cast<size_t>(r) * Frame.BytesPerLine, static_cast<size_t>(W) * 3);
}

}  // namespace

TWebcamValues WebcamValues(const settings::TSettings& Settings, int Row, float Pf, int FW, int FH) {
  const int Z = SilenceRow(FH);
  TWebcamValues v;
  v.Volume = static_cast<float>(static_cast<double>(Z - Row) / static_cast<double>(Z));
  v.XFraction = Pf / static_cast<float>(FW - 1);
  const int L = Settings.Position(settings::LowestNote);
  const int H = Settings.Position(settings::HighestNote);
  const TWebcamPosition p = WebcamPosition(L, H, v.XFraction);
  if (Settings.StandardToneRange()) {
    const long k = std::lrint(p.X);  // nearest, ties to even
    v.Frequency = SemitonesFromA4(static_cast<long double>(k - 48 + L));
  } else {
    v.Frequency = SemitonesFromA4(p.Pitch);
  }
  return v;
}

TWebcamPosition WebcamPosition(int L, int H, float XFraction) {
  const float x = static_cast<float>(H - L) * XFraction;
  return {x, static_cast<float>(L) + (x - 48.0f)};
}

TWebcamTracker::TWebcamTracker(const settings::TSettings& Settings, TPostEvent PostEvent)
    : FSettings(Settings), FPostEvent(std::move(PostEvent)) {}

void TWebcamTracker::Frame(const platform::TVideoFrame& Frame) {
  TPicture& R = WebcamFrameToggle ? WebcamFrameA : WebcamFrameB;
  TPicture& Q = WebcamFrameToggle ? WebcamFrameB : WebcamFrameA;
  // A frame that could not be converted leaves R as it was.
  if (Frame.Pixels) CopyInto(R, Frame);
  // Before the second frame, and after a change of size, the previous
  // picture is black.
  if (Q.Width != R.Width || Q.Height != R.Height) {
    Q.Width = R.Width;
    Q.Height = R.Height;
    Q.Pixels.assign(R.Pixels.size(), 0);
  }
  WebcamFrameToggle = !WebcamFrameToggle;
  Analyse(R, Q);
}

void TWebcamTracker::Analyse(const TPicture& R, const TPicture& Q) {
  const int FW = R.Width;
  const int FH = R.Height;
  if (FW <= 0 || FH <= 0) return;
  const unsigned t = static_cast<unsigned>(767 - FSettings.Position(settings::WebcamSensitivity));

  // The topmost row with a run of at least three changed pixels. Runs of one
  // or two are camera noise; a row more than half changed is a change of
  // light or a camera jolt, and the whole frame is thrown away.
  for (int r = 0; r < FH; ++r) {
    const uint8_t* a = R.Row(r);
    const uint8_t* b = Q.Row(r);
    uint32_t count = 0;
    uint64_t sum = 0;
    int k = 0;
    while (k < FW) {
      // Outside a run.
      if (!Changed(a, b, k, t)) {
        ++k;
        continue;
      }
      // One changed pixel seen.
      if (++k == FW) break;
      if (!Changed(a, b, k, t)) {
        ++k;
        continue;
      }
      // Two or more seen: the rest of the run counts.
      for (++k; k < FW && Changed(a, b, k, t); ++k) {
        ++count;
        sum += static_cast<uint32_t>(FW - k);
      }
      ++k;  // the unchanged pixel that ended the run
    }
    if (count > static_cast<uint32_t>(FW / 2)) return;
    if (count == 0) continue;

    // Mean distance of the counted pixels from the right edge, plus one.
    const int64_t P = static_cast<int64_t>(sum / count) + 1;
    const float Pf = static_cast<float>(static_cast<double>(sum) / static_cast<double>(count) + 1.0);

    // A jump of more than an eighth of the picture is taken for noise until
    // the smoothed position has followed it.
    const int64_t dRow = static_cast<int64_t>(r) - static_cast<int64_t>(WebcamSmoothRow);
    const int64_t dX = P - static_cast<int64_t>(WebcamSmoothX);
    if (std::llabs(dRow) < (FH >> 3) && std::llabs(dX) < (FW >> 3)) {
      const int Z = SilenceRow(FH);
      if (WebcamNoteSounding) {
        if (r >= Z) {
          WebcamNoteSounding = false;
          FPostEvent(TWebcamEvent::NoteOff);
        } else {
          const TWebcamValues v = WebcamValues(FSettings, r, Pf, FW, FH);
          WebcamVolume = v.Volume;
          WebcamXFraction = v.XFraction;
          WebcamFrequency = v.Frequency;
          FPostEvent(TWebcamEvent::NoteMove);
        }
      } else if (r < Z) {
        WebcamNoteSounding = true;
        const TWebcamValues v = WebcamValues(FSettings, r, Pf, FW, FH);
        WebcamVolume = v.Volume;
        WebcamXFraction = v.XFraction;
        WebcamFrequency = v.Frequency;
        FPostEvent(TWebcamEvent::NoteOn);
      }
    }

    WebcamSmoothX = (3u * WebcamSmoothX + static_cast<uint32_t>(P)) >> 2;
    WebcamSmoothRow = (3u * WebcamSmoothRow + static_cast<uint32_t>(r)) >> 2;
    return;
  }
}

}  // namespace webcam
