// An 80386 in real mode (Unicorn), with 1 MiB of memory, that counts the
// instructions it runs and hands every IN, OUT and INT to its owner. It can stand
// for an older CPU, or a 386 without a coprocessor (cpu_model).
#pragma once
#include <unicorn/unicorn.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <iterator>
#include <string>

// The machines a program may meet. On the 8086 and the 286 model PUSHF shows FLAGS
// bits 12..15 as those CPUs do (all 1, all 0), and an instruction the CPU lacks (a
// 386 one, an operand- or address-size prefix; on the 8086 the 186/286 ones too) ends
// the run as a fault. Without a coprocessor CR0.EM is set, as the BIOS sets it, so an
// x87 instruction traps; that too ends the run as a fault. Where the BIOS left EM
// clear, nothing answers the coprocessor's no-wait control instructions (FNINIT,
// FNCLEX, FNSTSW, FNSTCW run as no-ops, storing nothing) and any other x87
// instruction is a fault.
enum class cpu_model { i8086, i286, i386, i386_em_clear, i386_387 };
// Its DDS_CPU name: "8086", "286", "386" (no coprocessor), "386-em-clear", "386+387".
const char *cpu_model_name(cpu_model m);
bool cpu_model_from(const std::string &name, cpu_model &m);

class real_mode_cpu {
   public:
    // What the machine around the CPU answers. `now` is the number of
    // instructions run so far, the one that calls included.
    struct bus {
        virtual ~bus() = default;
        virtual uint8_t in(uint16_t port, uint64_t now) = 0;
        virtual void out(uint16_t port, uint8_t value, uint64_t now) = 0;
        virtual void interrupt(uint8_t number, uint64_t now) = 0;
        // Called before an instruction when `now` reaches the time asked by wake_at().
        virtual void wake(uint64_t now) = 0;
    };

    static constexpr uint32_t MEMORY = 0x100000;  // 1 MiB, real mode's reach

    explicit real_mode_cpu(bus &b, cpu_model model = cpu_model::i386_387);
    ~real_mode_cpu();
    real_mode_cpu(const real_mode_cpu &) = delete;
    real_mode_cpu &operator=(const real_mode_cpu &) = delete;

    void poke(uint32_t linear, const void *bytes, size_t size);
    void peek(uint32_t linear, void *bytes, size_t size) const;
    uint8_t byte(uint32_t linear) const;
    uint16_t word(uint32_t linear) const;
    void set_byte(uint32_t linear, uint8_t v) { poke(linear, &v, 1); }
    void set_word(uint32_t linear, uint16_t v);

    uint32_t reg(int id) const;  // a UC_X86_REG_*
    void set_reg(int id, uint32_t value);
    bool carry() const { return reg(UC_X86_REG_EFLAGS) & 1; }
    void set_carry(bool on);
    bool interrupts_enabled() const { return reg(UC_X86_REG_EFLAGS) & 0x200; }

    // Runs from cs:ip until stop(); returns false with a message, with CS:IP, when the
    // program made the CPU fail (a halt, memory past 1 MiB, an invalid instruction...).
    bool run(uint16_t cs, uint16_t ip, std::string &error);
    void stop();
    uint64_t instructions() const { return count_; }
    // Asks for bus::wake() before the first instruction at or after `when`.
    void wake_at(uint64_t when) {
        wake_ = when;
        next_ = std::min(wake_, check_at_);
    }
    // A fatal signal inside run() ends the process with `status` and a message with CS:IP
    // on standard error (0, the default: the signal's own action). The same signal sent by
    // another process (kill -ABRT) is no crash: it goes to `sent`, when there is one.
    static void end_on_crash(int status, void (*sent)(int) = nullptr);
    // Safe in a signal handler: bus::wake() comes before the next instruction.
    static void nudge() { nudged_ = 1; }
    // "XXXX:XXXX", the next instruction's address; at(): that and the count, for messages.
    std::string where() const;
    std::string at() const;

    // Unicorn 2.0.1 crashes (SIGSEGV in page_collection_lock) once its buffer of translated
    // code fills up, which a program that keeps rewriting the code it runs does within about
    // half a million instructions, each rewrite being a new translation. A flush empties the
    // buffer but costs about 75 ms, so it comes only after much translation: FLUSH_EDGES new
    // links between blocks, or FLUSH_SECONDS spent in stretches of CHECK_EVERY instructions
    // slower than SLOW_RATE a second (translating, not running, code that links nothing).
    static constexpr uint64_t FLUSH_EDGES = 20'000;
    static constexpr uint64_t CHECK_EVERY = 1 << 16;
    static constexpr uint64_t SLOW_RATE = 5'000'000;
    static constexpr double FLUSH_SECONDS = 3;

   private:
    static void on_code(uc_engine *, uint64_t, uint32_t, void *);
    static uint32_t on_in(uc_engine *, uint32_t, int, void *);
    static void on_out(uc_engine *, uint32_t, int, uint32_t, void *);
    static void on_intr(uc_engine *, uint32_t, void *);
    static bool on_invalid(uc_engine *, void *);
    static void on_write(uc_engine *, uc_mem_type, uint64_t, int, int64_t, void *);
    void set_em();
    bool as_older_cpu(uint64_t address, uint32_t size);
    bool coprocessor_fault();
    bool as_386_without_387(uint64_t address, uint32_t size);
    void fault(const std::string &what, const uint8_t *code, uint32_t size);
    static bool on_unmapped(uc_engine *, uc_mem_type, uint64_t, int, int64_t, void *);
    static void on_edge(uc_engine *, uc_tb *, uc_tb *, void *);
    static void on_crash(int number, siginfo_t *info, void *);
    struct crash_guard;
    void event();
    void fail(const std::string &what);
    template <typename F>
    void guarded(F &&body);
    std::string unexpected_stop() const;

    bus &bus_;
    cpu_model model_;
    bool pushf_ran_ = false;  // the instruction before was PUSHF: its FLAGS image is on the stack
    // 386 with EM clear: the result of the no-wait x87 instruction before, to be undone.
    bool undo_ax_ = false, undo_store_ = false;
    uint16_t ax_before_ = 0;
    uint32_t store_at_ = 0, store_size_ = 0;
    uint8_t store_before_[8] = {};
    uc_engine *uc_ = nullptr;
    uint64_t count_ = 0;
    uint64_t wake_ = UINT64_MAX;
    uint64_t check_at_ = CHECK_EVERY;
    uint64_t next_ = CHECK_EVERY;  // the earlier of wake_ and check_at_
    uint64_t last_ = 0;            // linear address of the instruction last begun
    uint64_t edges_ = 0;           // links made since the last flush
    double checked_at_ = 0;        // seconds, at the last check
    double slow_ = 0;              // seconds of slow stretches since the last flush
    bool stopped_ = false;
    bool flush_ = false;  // stopped to flush the translations, and to go on
    std::string fault_;
    static volatile sig_atomic_t nudged_;
};
