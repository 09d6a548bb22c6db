/*
 * Decodes ACE members into a sink, keeping an 8 MiB ring of history that outlives a member so that
 * later ones can copy from earlier ones. Decode builds a Member, whose Run takes turns between
 * applying a mode instruction and decoding a stretch in that mode. LZ77 bytes pass from RunLz
 * through Flush and Consume, which output them plainly, convert call targets or collect a DELTA
 * block; sound and picture bytes come in through Emitted. The history holds LZ77 bytes as decoded,
 * before any conversion. Comments have their own small decoder, which shares only the code tables.
 */
#include "archive/formats/ace/AceDecoder.h"

#include "archive/formats/ace/AcePic.h"
#include "archive/formats/ace/AceSound.h"

#include <algorithm>
#include <cstring>

namespace vexlo::archive {

namespace {

constexpr uint64_t kRing = uint64_t(1) << 23;   // twice the farthest distance
constexpr uint64_t kMask = kRing - 1;
// Must stay well below kRing, or RunLz would overwrite bytes that were not yet handed on.
constexpr uint64_t kFlushEvery = uint64_t(1) << 20;
constexpr int kMainWidth = 11;
// Symbols 0..255 are literals, 256..259 reuse a recent distance, 260..282 carry a new distance,
// and 283 is the mode instruction.
constexpr int kMainCount = 285;
constexpr int kLenCount = 256;
constexpr int kInstruction = 283;

}  // namespace

// The state that starts afresh with each member: codes, recent distances, mode and delta sum. The
// ring and its positions belong to the decoder and carry over.
struct AceDecoder::Member {
    Member(AceDecoder& d, AceBitReader& in, int type, uint64_t size, const Sink& sink, const bool* cancel)
        : d(d), in(in), type(type), size(size), sink(sink), cancel(cancel), ring(d.ring_.get()), flushed(d.pos_)
    {
    }

    AceDecoder& d;
    AceBitReader& in;
    const int type;
    const uint64_t size;
    const Sink& sink;
    const bool* cancel;
    uint8_t* const ring;
    uint64_t flushed;        // history bytes already handed on
    uint64_t outDone = 0;    // member bytes output
    bool writeFailed = false;
    bool cancelled = false;

    // The LZ77 layer.
    AceHuffman mainCode, lenCode;
    uint32_t blockLeft = 0;
    // Recent distances less one, newest first; the initial zeros stand for distance 1.
    uint32_t dist[4] = {0, 0, 0, 0};

    // Modes.
    int mode = 0;
    int deltaD = 0, deltaL = 0, exeParam = 0;
    // Runs on from one DELTA block to the next and is not reset by a mode change.
    uint8_t deltaSum = 0;
    std::vector<uint8_t> held;   // EXE bytes held back for the next LZ77 or EXE stretch
    enum class Kind { Plain, Exe, Delta } kind = Kind::Plain;
    std::vector<uint8_t> exeBuf;   // the EXE stretch not yet output (outDone is its first byte's offset)
    size_t exeScan = 0;            // where the conversion scan goes on in exeBuf
    std::vector<uint8_t> block;    // the DELTA block being collected
    AceSoundDecoder sound;
    AcePicDecoder pic;

    bool Fail(const char* why)
    {
        // Whatever broke, data that ran out is the first cause.
        d.why_ = in.Failed() ? "the packed data ends inside the stream" : why;
        return false;
    }

    void Out(const uint8_t* p, size_t n)
    {
        if (n == 0) return;
        // After the first refusal the sink is not called again, but outDone goes on counting, so
        // the offsets and the loop in Run stay consistent until the flag is looked at.
        if (sink && !writeFailed && !sink(p, n)) writeFailed = true;
        outDone += n;
    }

    void Consume(const uint8_t* p, size_t n)
    {
        switch (kind) {
        case Kind::Plain: Out(p, n); break;
        case Kind::Exe:
            exeBuf.insert(exeBuf.end(), p, p + n);
            ExeScan();
            break;
        case Kind::Delta: block.insert(block.end(), p, p + n); break;
        }
    }

    // Hands the history bytes produced since the last flush to the current stretch.
    void Flush()
    {
        const uint64_t to = d.pos_;
        while (flushed < to) {
            const uint64_t at = flushed & kMask;
            // Stops at the ring's end, so a stretch that wraps is handed on in two pieces.
            const uint64_t n = std::min(to - flushed, kRing - at);
            Consume(ring + at, size_t(n));
            flushed += n;
        }
        // Cancelling is noticed here, thus about once per MiB of LZ77 output.
        if (cancel && *cancel) cancelled = true;
    }

    // Converts call and jump targets as far as at least four bytes follow, and outputs what is
    // final.
    void ExeScan()
    {
        uint8_t* t = exeBuf.data();
        const size_t n = exeBuf.size();
        size_t i = exeScan;
        // Five bytes must be present even for the 16-bit form; a shorter tail stays in exeBuf
        // until more arrives or the stretch ends.
        while (i + 4 < n) {
            const uint8_t op = t[i];
            // A non-zero parameter gives 0xE8 a 32-bit operand; otherwise it has 16 bits, as 0xE9
            // has in either case.
            if (op == 0xE8 && exeParam != 0) {
                const uint32_t at = uint32_t(outDone + i);
                uint32_t v = uint32_t(t[i + 1]) | uint32_t(t[i + 2]) << 8 | uint32_t(t[i + 3]) << 16 |
                             uint32_t(t[i + 4]) << 24;
                // The stored target is absolute within the member and becomes relative: 0x150
                // stored behind an opcode at offset 0x100 turns into 0x50. Unsigned arithmetic
                // lets targets before the opcode wrap.
                v -= at;
                t[i + 1] = uint8_t(v);
                t[i + 2] = uint8_t(v >> 8);
                t[i + 3] = uint8_t(v >> 16);
                t[i + 4] = uint8_t(v >> 24);
                i += 5;
            } else if (op == 0xE8 || op == 0xE9) {
                const uint16_t at = uint16_t(outDone + i);
                uint16_t v = uint16_t(t[i + 1] | t[i + 2] << 8);
                v = uint16_t(v - at);
                t[i + 1] = uint8_t(v);
                t[i + 2] = uint8_t(v >> 8);
                i += 3;
            } else {
                ++i;
            }
        }
        // Bytes before i are final.
        Out(t, i);
        // Out has moved outDone on by i, so dropping the same i bytes keeps outDone the offset of
        // exeBuf's first byte.
        exeBuf.erase(exeBuf.begin(), exeBuf.begin() + ptrdiff_t(i));
        exeScan = 0;
    }

    // The end of an EXE stretch: at the member's end everything goes out; before an instruction
    // the bytes from the first 0xE8/0xE9 after the scan's stop wait for the next stretch.
    void ExeEnd(bool atLimit)
    {
        ExeScan();
        // At most four bytes are left after the scan. The search starts at the second, so the
        // first one goes out even if it is an opcode value.
        size_t keepFrom = exeBuf.size();
        if (!atLimit)
            for (size_t k = 1; k < exeBuf.size(); ++k)
                if (exeBuf[k] == 0xE8 || exeBuf[k] == 0xE9) {
                    keepFrom = k;
                    break;
                }
        Out(exeBuf.data(), keepFrom);
        held.assign(exeBuf.begin() + ptrdiff_t(keepFrom), exeBuf.end());
        exeBuf.clear();
    }

    bool ReadBlockHeader()
    {
        if (!ReadAceCode(in, mainCode, kMainCount, kMainWidth)) return Fail("a code table is damaged");
        if (!ReadAceCode(in, lenCode, kLenCount, kMainWidth)) return Fail("a code table is damaged");
        // Counts symbols, not bytes, and includes a mode instruction's symbol.
        blockLeft = in.Read(15);
        if (in.Failed()) return Fail("the packed data ends inside the stream");
        if (blockLeft == 0) return Fail("a block of 0 symbols");
        return true;
    }

    // Runs the LZ77 layer until `limit` more bytes are in the history or a mode instruction was
    // read (its fields in `next`).
    AceStop RunLz(uint64_t limit, AceModeInstruction& next)
    {
        // A local copy of the position: it must be stored back before Flush, which reads d.pos_,
        // and on leaving the loop.
        uint64_t pos = d.pos_;
        const uint64_t end = pos + limit;
        const uint64_t start = d.start_;
        uint8_t* const r = ring;
        AceStop stop = AceStop::Limit;
        while (pos < end) {
            if (pos - flushed >= kFlushEvery) {
                d.pos_ = pos;
                Flush();
                // Leaves stop at Limit; callers have to look at the two flags to tell this from a
                // limit really reached.
                if (cancelled || writeFailed) break;
                if (in.Failed()) {
                    Fail("the packed data ends inside the stream");
                    stop = AceStop::Corrupt;
                    break;
                }
            }
            if (blockLeft == 0 && !ReadBlockHeader()) {
                stop = AceStop::Corrupt;
                break;
            }
            --blockLeft;
            const int sym = mainCode.Decode(in);
            // A failed decode is -1, which the cast turns into a huge value, so it misses this
            // branch and ends in the last one.
            if (uint32_t(sym) < 256) {
                r[pos & kMask] = uint8_t(sym);
                ++pos;
                continue;
            }
            uint32_t x;
            uint32_t len;
            if (sym >= 256 && sym < 260) {
                const int k = sym - 256;
                x = dist[k];
                // Moves the chosen distance to the front: with k = 2, {a, b, c, d} becomes {c, a,
                // b, d}.
                for (int j = k; j > 0; --j) dist[j] = dist[j - 1];
                dist[0] = x;
                const int l = lenCode.Decode(in);
                if (l < 0) {
                    Fail("a length code is damaged");
                    stop = AceStop::Corrupt;
                    break;
                }
                len = uint32_t(l) + (k < 2 ? 2 : 3);
            } else if (sym >= 260 && sym < kInstruction) {
                // The symbol gives the bit width of x. Symbol 263 means 3 bits, so x is 4..7 and
                // the distance 5..8; symbol 282 reaches 2^22, half the ring.
                x = in.ReadExact(sym - 260);
                dist[3] = dist[2];
                dist[2] = dist[1];
                dist[1] = dist[0];
                dist[0] = x;
                const int l = lenCode.Decode(in);
                if (l < 0) {
                    Fail("a length code is damaged");
                    stop = AceStop::Corrupt;
                    break;
                }
                // Farther matches have a longer minimum: a length code of 5 gives 7 bytes at x =
                // 200, 8 at x = 300 and 9 at x = 9000.
                len = uint32_t(l) + (x <= 255 ? 2 : x <= 8191 ? 3 : 4);
            } else if (sym == kInstruction && type == 2) {
                if (!ReadAceModeInstruction(in, next)) {
                    Fail("a mode instruction is damaged");
                    stop = AceStop::Corrupt;
                    break;
                }
                // The instruction is not applied here; the caller first finishes the stretch that
                // the bytes so far belong to.
                stop = AceStop::Instruction;
                break;
            } else {
                Fail(sym < 0 ? "a symbol code is damaged" : "an invalid symbol");
                stop = AceStop::Corrupt;
                break;
            }
            const uint64_t distance = uint64_t(x) + 1;
            // start is where the chain begins, not the member, so a match may reach into earlier
            // members. The test also keeps ring bytes that were not written since then from being
            // read.
            if (distance > pos - start) {
                Fail("a match reaches before the start of the data");
                stop = AceStop::Corrupt;
                break;
            }
            // The limit is the caller's: in DELTA mode a match may not cross the end of the block
            // either.
            if (len > end - pos) {
                Fail("a match runs past the end of the member");
                stop = AceStop::Corrupt;
                break;
            }
            const uint64_t from = pos - distance;
            const uint64_t s = from & kMask, t = pos & kMask;
            // The 8 spare bytes leave room for the last copy step, which may run past len.
            if (s + len + 8 <= kRing && t + len + 8 <= kRing) {
                // Neither side wraps: eight bytes at a time when the source is that far back (up
                // to 7 bytes past the match are written; they lie 8 MiB back in the history, out of
                // every distance's reach, and are written again before they are ever read).
                if (distance >= 8) {
                    // With a distance of 8 or more, the source of a step is complete before it is
                    // read: at distance 8 the second step reads what the first has just written.
                    for (uint32_t k = 0; k < len; k += 8) std::memcpy(r + t + k, r + s + k, 8);
                } else if (distance == 1) {
                    std::memset(r + t, r[s], len);
                } else {
                    // At distances 2..7 source and target overlap, so bytes must go one at a time
                    // and upwards; distance 3 repeats the last three bytes.
                    for (uint32_t k = 0; k < len; ++k) r[t + k] = r[s + k];
                }
            } else {
                for (uint32_t k = 0; k < len; ++k) r[(pos + k) & kMask] = r[(from + k) & kMask];
            }
            pos += len;
        }
        d.pos_ = pos;
        // Bits past the end read as zeros and can decode to plausible symbols, so a stretch that
        // seemed to end well is checked once more.
        if (stop != AceStop::Corrupt && in.Failed()) {
            Fail("the packed data ends inside the stream");
            stop = AceStop::Corrupt;
        }
        return stop;
    }

    // Bytes of a SOUND or PIC stretch: output as they are, and into the history.
    void Emitted(const uint8_t* p, size_t n, uint64_t& budget, bool& over)
    {
        // Bytes beyond the member's size are dropped and flagged; Run then reports the member as
        // damaged.
        if (n > budget) {
            over = true;
            n = size_t(budget);
        }
        budget -= n;
        for (size_t k = 0; k < n;) {
            const uint64_t at = d.pos_ & kMask;
            const size_t m = size_t(std::min<uint64_t>(n - k, kRing - at));
            std::memcpy(ring + at, p + k, m);
            d.pos_ += m;
            k += m;
        }
        // These bytes go to the sink directly, so they are marked as handed on; otherwise the next
        // Flush would output them again.
        flushed = d.pos_;
        Out(p, n);
    }

    bool Apply(const AceModeInstruction& mi)
    {
        // Naming the current mode again is not a fresh start: sound gets Again instead of Enter,
        // and a picture goes on without reading a new header.
        const bool same = mi.Mode == mode;
        if (mi.Mode >= 3) {
            if (mi.Mode <= 6) {
                if (same) sound.Again();
                else sound.Enter(mi.Mode);
            } else if (!same && !pic.Enter(in)) {
                return Fail(*pic.Why() ? pic.Why() : "a picture stretch is damaged");
            }
        }
        if (mi.Mode == 1) {
            // The planes must divide the block evenly, since DeltaBlock interleaves them: L = 12
            // works with D = 3 but not with D = 5. The zero test has to come before the modulo.
            if (mi.DeltaD == 0 || mi.DeltaL == 0 || mi.DeltaL % mi.DeltaD != 0)
                return Fail("a DELTA instruction with an impossible plane count or length");
            deltaD = mi.DeltaD;
            deltaL = mi.DeltaL;
        } else if (mi.Mode == 2) {
            exeParam = mi.ExeParam;
        }
        mode = mi.Mode;
        return true;
    }

    // One DELTA block: collected from the LZ77 layer, summed, its planes interleaved.
    bool DeltaBlock(uint64_t remaining, AceModeInstruction& pending, bool& hasPending)
    {
        block.clear();
        kind = Kind::Delta;
        // Near the member's end this may be less than a block; the size check further down then
        // rejects it.
        const uint64_t want = std::min<uint64_t>(uint64_t(deltaL), remaining);
        AceModeInstruction next;
        AceStop st = RunLz(want, next);
        Flush();
        if (st == AceStop::Corrupt) return false;
        if (cancelled || writeFailed) return true;
        if (st == AceStop::Instruction) {
            // An instruction inside a block waits until the block is complete: Run applies it at
            // its next turn.
            pending = next;
            hasPending = true;
            if (block.empty()) return true;   // no block: the instruction takes effect at once
            AceModeInstruction second;
            // Fetches the rest of the block; Consume goes on appending to the bytes already there.
            st = RunLz(want - block.size(), second);
            Flush();
            if (st == AceStop::Corrupt) return false;
            if (st == AceStop::Instruction) return Fail("two mode instructions inside one DELTA block");
            if (cancelled || writeFailed) return true;
        }
        if (block.size() != size_t(deltaL)) return Fail("a DELTA block runs past the end of the member");
        // The sum runs over the bytes in the order they were coded, plane after plane, so it has
        // to come before the interleaving.
        for (uint8_t& b : block) {
            deltaSum = uint8_t(deltaSum + b);
            b = deltaSum;
        }
        // With D = 2 and L = 4, the summed bytes a b c d are two planes, ab and cd, and go out as
        // a c b d.
        const size_t planes = size_t(deltaD), per = block.size() / planes;
        std::vector<uint8_t> out(block.size());
        for (size_t k = 0; k < planes; ++k)
            for (size_t j = 0; j < per; ++j) out[j * planes + k] = block[k * per + j];
        Out(out.data(), out.size());
        return true;
    }

    Result Run()
    {
        AceModeInstruction pending;
        bool hasPending = false;
        while (outDone < size) {
            if (cancelled) return Result::Cancelled;
            if (writeFailed) return Result::WriteFailed;
            if (in.Failed()) {
                Fail("the packed data ends inside the stream");
                return Result::Damaged;
            }
            const uint64_t bitsBefore = in.Consumed();
            // Held bytes count as produced, so a turn that merely adds to them is still progress.
            const uint64_t outBefore = outDone + held.size();
            if (hasPending) {
                hasPending = false;
                if (!Apply(pending)) return Result::Damaged;
            }
            // Held bytes are already decoded, so they are taken off what the stream still has to
            // deliver.
            const uint64_t remaining = size - outDone - held.size();
            // DELTA, sound and picture stretches leave held bytes waiting. If these are all that
            // the member still lacks, they go out unconverted.
            if (remaining == 0) {
                Out(held.data(), held.size());
                held.clear();
                break;
            }
            AceModeInstruction next;
            if (mode == 0 || mode == 2) {
                if (mode == 0) {
                    kind = Kind::Plain;
                    Out(held.data(), held.size());
                } else {
                    kind = Kind::Exe;
                    // The held bytes lead the new stretch, so an opcode cut off by the instruction
                    // can meet its operand.
                    exeBuf = held;
                    exeScan = 0;
                }
                held.clear();
                const AceStop st = RunLz(remaining, next);
                // RunLz may leave up to about a MiB not handed on. It has to reach the current
                // stretch before ExeEnd closes it or the kind changes.
                Flush();
                if (st == AceStop::Corrupt) return Result::Damaged;
                if (mode == 2) ExeEnd(st == AceStop::Limit);
                if (st == AceStop::Instruction) {
                    pending = next;
                    hasPending = true;
                }
            } else if (mode == 1) {
                if (!DeltaBlock(remaining, pending, hasPending)) return Result::Damaged;
            } else {
                uint64_t budget = remaining;
                bool over = false;
                // Checks the output against the member's size itself, whatever the mode decoder
                // does with the limit it is given.
                const AceEmit emit = [&](const uint8_t* p, size_t n) { Emitted(p, n, budget, over); };
                const AceStop st = mode == 7 ? pic.Run(in, remaining, emit, next) : sound.Run(in, remaining, emit, next);
                // Tested before the stop reason, so an overrun is reported as such even if the
                // decoder also stopped on damage.
                if (over) {
                    Fail("a stretch produces more than the member holds");
                    return Result::Damaged;
                }
                if (st == AceStop::Corrupt) {
                    const char* why = mode == 7 ? pic.Why() : sound.Why();
                    Fail(*why ? why : mode == 7 ? "a picture stretch is damaged" : "a sound stretch is damaged");
                    return Result::Damaged;
                }
                if (st == AceStop::Instruction) {
                    pending = next;
                    hasPending = true;
                }
            }
            // Every turn either produces bytes or reads an instruction; anything else would never end.
            if (!cancelled && !writeFailed && outDone + held.size() == outBefore && in.Consumed() == bitsBefore) {
                Fail("the data makes no progress");
                return Result::Damaged;
            }
        }
        // Checked again because outDone can reach the size even after the sink refused, and the
        // loop then ends without looking at the flags.
        if (cancelled) return Result::Cancelled;
        if (writeFailed) return Result::WriteFailed;
        if (in.Failed()) {
            Fail("the packed data ends inside the stream");
            return Result::Damaged;
        }
        return Result::Ok;
    }
};

// The ring is left uninitialised; the distance check in RunLz rejects matches that reach before
// start_.
AceDecoder::AceDecoder() : ring_(std::make_unique_for_overwrite<uint8_t[]>(kRing)) {}
AceDecoder::~AceDecoder() = default;

// Puts all earlier bytes out of reach of matches. The position runs on, so the ring needs no
// clearing.
void AceDecoder::NewChain() { start_ = pos_; }

// Enters the bytes of a member stored without compression into the history, so that later members
// can match them; nothing goes to a sink.
void AceDecoder::AddStored(const uint8_t* data, size_t n)
{
    for (size_t k = 0; k < n;) {
        const uint64_t at = pos_ & kMask;
        const size_t m = size_t(std::min<uint64_t>(n - k, kRing - at));
        std::memcpy(ring_.get() + at, data + k, m);
        pos_ += m;
        k += m;
    }
}

AceDecoder::Result AceDecoder::Decode(AceBitReader& in, int type, uint64_t size, const Sink& sink, const bool* cancel)
{
    why_.clear();
    if (type != 1 && type != 2) {
        why_ = "compression type " + std::to_string(type) + " is not supported";
        return Result::Unsupported;
    }
    // Lives for one call; sink, cancel and the reader are held by reference or pointer and must
    // last until Run returns.
    Member m(*this, in, type, size, sink, cancel);
    const Result r = m.Run();
    if (r != Result::Ok) {
        // What was produced of a failed member cannot serve the next member of the chain.
        start_ = pos_;
    }
    return r;
}

// Decodes a comment: a 15-bit length, one code table, then literals and copies whose source is
// looked up rather than transmitted. On failure the text decoded so far is left in place.
bool DecodeAceComment(const uint8_t* data, size_t n, std::string& text)
{
    text.clear();
    AceBitReader in(data, n);
    const uint32_t want = in.Read(15);
    AceHuffman code;
    if (!ReadAceCode(in, code, kMainCount, kMainWidth)) return false;
    // The copy source of each pair of last bytes (their sum).
    uint32_t last[511] = {};
    while (text.size() < want) {
        uint32_t from = 0;
        const size_t have = text.size();
        if (have >= 2) {
            const uint32_t h = uint32_t(uint8_t(text[have - 1])) + uint8_t(text[have - 2]);
            // The old entry is read before the slot is overwritten, else the copy would start at
            // the current end. An unused slot gives 0, the start of the text.
            from = last[h];
            last[h] = uint32_t(have);
        }
        const int sym = code.Decode(in);
        if (sym < 0 || in.Failed()) return false;
        if (sym < 256) {
            text += char(sym);
            continue;
        }
        // Symbol 256 copies 2 bytes and symbol 284 copies 30.
        const uint32_t len = uint32_t(sym) - 254;
        // Catches a copy as the very first symbol, when there is no text yet.
        if (from >= text.size()) return false;
        // The copy may run into bytes it has just appended, which repeats them.
        for (uint32_t k = 0; k < len; ++k) text += text[from + k];
    }
    // The last copy may overshoot the announced length.
    text.resize(want);
    return !in.Failed();
}

}  // namespace vexlo::archive
