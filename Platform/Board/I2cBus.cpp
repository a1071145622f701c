/*
 * Decodes a serial bus from successive line levels and passes whole bytes to slave objects. Each
 * change of the master's drive, or the end of a clock stretch, reaches UpdateLocked, which
 * compares the combined levels with the last ones and dispatches a start, stop, clock rise or
 * clock fall. Rises sample bits; falls advance the phase, call the slave and set what it drives on
 * SDA. Closing a transaction logs it for the bus and for each slave it addressed. Slave and
 * observer callbacks run under the bus mutex, so they must not call the bus's public methods.
 */
#include "Board/I2cBus.h"

#include "Board/WriteLog.h"

#include <algorithm>

namespace SimBoard {

namespace {

constexpr size_t kMaxTransactions = size_t{1} << 16;

}  // namespace

void I2cSlave::SetPresent(bool present) {
  std::lock_guard<std::mutex> hold(lock_);
  present_ = present;
}

void I2cSlave::SetNackAfter(int bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  nackAfter_ = bytes;
}

void I2cSlave::SetClockStretch(uint32_t reads) {
  std::lock_guard<std::mutex> hold(lock_);
  stretch_ = reads;
}

std::vector<I2cTransaction> I2cSlave::Transactions() const {
  std::lock_guard<std::mutex> hold(lock_);
  return log_;
}

void I2cSlave::ClearTransactions() {
  std::lock_guard<std::mutex> hold(lock_);
  log_.clear();
}

void I2cBus::AddSlave(I2cSlave* slave) {
  std::lock_guard<std::mutex> hold(lock_);
  slaves_.push_back(slave);
}

void I2cBus::RemoveSlave(I2cSlave* slave) {
  std::lock_guard<std::mutex> hold(lock_);
  slaves_.erase(std::remove(slaves_.begin(), slaves_.end(), slave), slaves_.end());
  // A transaction still open would otherwise call OnStop on the removed slave when it closes.
  addressed_.erase(std::remove(addressed_.begin(), addressed_.end(), slave), addressed_.end());
  if (active_ == slave) {
    active_ = nullptr;
    slaveSdaLow_ = false;
    stretchLeft_ = 0;
    // Ignore keeps the next clock fall from reaching LoadReadByteLocked with a null active_.
    phase_ = Phase::Ignore;
  }
}

void I2cBus::AddObserver(I2cLineObserver* observer) {
  std::lock_guard<std::mutex> hold(lock_);
  observers_.push_back(observer);
}

void I2cBus::WriteLines(uint8_t master) {
  std::lock_guard<std::mutex> hold(lock_);
  const bool scl = (master & kScl) != 0;
  const bool sda = (master & kSda) != 0;
  if (scl != masterScl_ && sda != masterSda_) {
    if (!scl) {
      // Going from both high to both low, SCL drops first with SDA still high, so the SDA fall is
      // not taken for a START.
      SetMasterLocked(false, masterSda_);
      SetMasterLocked(false, sda);
    } else {
      SetMasterLocked(masterScl_, sda);
      SetMasterLocked(true, sda);
    }
    return;
  }
  SetMasterLocked(scl, sda);
}

uint8_t I2cBus::ReadLines() {
  std::lock_guard<std::mutex> hold(lock_);
  // With a stretch of 2, the first read returns SCL low; the second ends the stretch, processes
  // the delayed clock rise and returns SCL high.
  if (stretchLeft_ > 0 && --stretchLeft_ == 0) UpdateLocked();
  return (EffectiveScl() ? kScl : 0) | (EffectiveSda() ? kSda : 0);
}

uint8_t I2cBus::Lines() const {
  std::lock_guard<std::mutex> hold(lock_);
  return (EffectiveScl() ? kScl : 0) | (EffectiveSda() ? kSda : 0);
}

void I2cBus::SetMasterLocked(bool scl, bool sda) {
  const bool releasing = scl && !masterScl_;
  masterScl_ = scl;
  masterSda_ = sda;
  // A slave that stretches holds the clock low when the master lets it go.
  if (releasing && phase_ == Phase::ReadData && bits_ == 0 && !stretchedThisByte_ && active_ != nullptr) {
    std::lock_guard<std::mutex> hold(active_->lock_);
    // bits_ stays 0 while the clock is held, so without this flag a second release by the master
    // would start the stretch again.
    stretchedThisByte_ = true;
    stretchLeft_ = active_->stretch_;
  }
  UpdateLocked();
}

void I2cBus::UpdateLocked() {
  const bool scl = EffectiveScl();
  const bool sda = EffectiveSda();
  if (scl == scl_ && sda == sda_) return;
  const bool sclWas = scl_;
  const bool sdaWas = sda_;
  scl_ = scl;
  sda_ = sda;
  if (sclWas && scl && sdaWas && !sda) {
    OnStartLocked();
  } else if (sclWas && scl && !sdaWas && sda) {
    OnStopLocked();
  } else if (!sclWas && scl) {
    OnClockRiseLocked(sda);
  } else if (sclWas && !scl) {
    OnClockFallLocked();
  }
  // What a slave drives in answer changes SDA while SCL is low: no condition to detect.
  scl_ = EffectiveScl();
  sda_ = EffectiveSda();
}

void I2cBus::OnStartLocked() {
  for (I2cLineObserver* o : observers_) o->OnStart();
  // A START inside an open transaction is a repeated start: current_ and addressed_ carry on, only
  // the segment ends.
  if (open_) {
    CloseSegmentLocked();
  } else {
    open_ = true;
    current_ = I2cTransaction{Machine::Peek(), 0, {}, false};
    addressed_.clear();
  }
  phase_ = Phase::Address;
  // Drops the bit that the clock rise before a repeated start has shifted in.
  bits_ = 0;
  shift_ = 0;
  active_ = nullptr;
  slaveSdaLow_ = false;
  stretchLeft_ = 0;
}

void I2cBus::OnStopLocked() {
  if (open_) CloseTransactionLocked(true);
  phase_ = Phase::Idle;
}

void I2cBus::Abandon() {
  std::lock_guard<std::mutex> hold(lock_);
  if (open_) CloseTransactionLocked(false);
  phase_ = Phase::Idle;
}

void I2cBus::CloseSegmentLocked() {
  active_ = nullptr;
  slaveSdaLow_ = false;
  stretchLeft_ = 0;
}

void I2cBus::CloseTransactionLocked(bool stopped) {
  CloseSegmentLocked();
  open_ = false;
  current_.End = Machine::Peek();
  current_.Stopped = stopped;
  AppendKeepingRecent(&log_, current_, kMaxTransactions);
  for (I2cSlave* slave : addressed_) {
    // The slave's mutex is not yet held here, so OnStop may call Transactions; the closing
    // transaction is not in that log yet.
    slave->OnStop();
    std::lock_guard<std::mutex> hold(slave->lock_);
    AppendKeepingRecent(&slave->log_, current_, kMaxTransactions);
  }
  addressed_.clear();
}

void I2cBus::OnClockRiseLocked(bool sda) {
  for (I2cLineObserver* o : observers_) o->OnClockRise(sda);
  switch (phase_) {
    case Phase::Address:
    case Phase::WriteData:
      shift_ = static_cast<uint8_t>((shift_ << 1) | (sda ? 1 : 0));
      ++bits_;
      break;
    case Phase::ReadData:
      ++bits_;
      break;
    case Phase::AckFromMaster:
      masterAck_ = !sda;
      break;
    default:
      break;
  }
}

void I2cBus::LoadReadByteLocked() {
  readByte_ = active_->OnRead();
  bits_ = 0;
  stretchedThisByte_ = false;
  slaveSdaLow_ = (readByte_ & 0x80) == 0;
  phase_ = Phase::ReadData;
}

void I2cBus::OnClockFallLocked() {
  switch (phase_) {
    case Phase::Address: {
      // The clock fall that follows a START arrives with no bits counted and must not end the
      // byte.
      if (bits_ < 8) break;
      current_.Segments.push_back(I2cSegment{shift_, false, {}, {}});
      // The slave added last answers an address first: a test's own chip stands in for the
      // board's chip at the same address.
      for (auto it = slaves_.rbegin(); it != slaves_.rend(); ++it) {
        I2cSlave* slave = *it;
        bool present;
        {
          std::lock_guard<std::mutex> hold(slave->lock_);
          present = slave->present_;
        }
        // Bit 0 of the sent byte is the direction, so 0xA1 reads from the slave whose Address is
        // 0xA0; an Address with bit 0 set never matches.
        if (present && slave->Address() == (shift_ & 0xFE)) {
          active_ = slave;
          break;
        }
      }
      lastAck_ = active_ != nullptr;
      current_.Segments.back().AddressAcked = lastAck_;
      if (active_ != nullptr) {
        // A slave addressed twice through a repeated start still gets one OnStop and one log
        // entry.
        if (std::find(addressed_.begin(), addressed_.end(), active_) == addressed_.end())
          addressed_.push_back(active_);
        active_->OnAddressed((shift_ & 1) != 0);
      }
      slaveSdaLow_ = lastAck_;
      phase_ = Phase::AckFromSlave;
      break;
    }
    case Phase::WriteData: {
      if (bits_ < 8) break;
      I2cSegment& segment = current_.Segments.back();
      bool ack = false;
      if (active_ != nullptr) {
        int nackAfter;
        {
          std::lock_guard<std::mutex> hold(active_->lock_);
          nackAfter = active_->nackAfter_;
        }
        int written = 0;
        for (const I2cSegment& s : current_.Segments)
          if (!s.Read()) written += static_cast<int>(s.Bytes.size());
        // written counts the earlier data bytes in all write segments of the transaction; with
        // nackAfter 2 the third byte finds 2 and is refused without reaching OnWrite.
        ack = (nackAfter < 0 || written < nackAfter) && active_->OnWrite(shift_);
      }
      segment.Bytes.push_back(shift_);
      segment.Acks.push_back(ack);
      lastAck_ = ack;
      slaveSdaLow_ = ack;
      phase_ = Phase::AckFromSlave;
      break;
    }
    case Phase::AckFromSlave: {
      slaveSdaLow_ = false;
      const bool read = current_.Segments.back().Read();
      if (!lastAck_) {
        phase_ = Phase::Ignore;
      } else if (read) {
        LoadReadByteLocked();
      } else {
        phase_ = Phase::WriteData;
        bits_ = 0;
        shift_ = 0;
      }
      break;
    }
    case Phase::ReadData:
      if (bits_ < 8) {
        // For 0xA5, after one clock bits_ is 1 and bit 6 is 0, so SDA is pulled low; bit 7 went
        // out when the byte was loaded.
        slaveSdaLow_ = ((readByte_ >> (7 - bits_)) & 1) == 0;
      } else {
        slaveSdaLow_ = false;
        current_.Segments.back().Bytes.push_back(readByte_);
        masterAck_ = false;
        phase_ = Phase::AckFromMaster;
      }
      break;
    case Phase::AckFromMaster:
      current_.Segments.back().Acks.push_back(masterAck_);
      if (masterAck_ && active_ != nullptr) {
        LoadReadByteLocked();
      } else {
        // After a refusal the slave leaves SDA released, so the master can form a STOP or a
        // repeated start.
        phase_ = Phase::Ignore;
      }
      break;
    default:
      break;
  }
}

std::vector<I2cTransaction> I2cBus::Transactions() const {
  std::lock_guard<std::mutex> hold(lock_);
  return log_;
}

void I2cBus::ClearTransactions() {
  std::lock_guard<std::mutex> hold(lock_);
  log_.clear();
}

}  // namespace SimBoard
