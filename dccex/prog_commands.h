// SPDX-License-Identifier: GPL-3.0-or-later
// The programming-track commands of the DCC-EX protocol (those JMRI's DecoderPro and
// Engine Driver use): a frame's text to a request for the programming thread, and the
// operation's result to the reply. VALUE -1 in a reply means the operation failed.
//
//   <R>                         read the address            <r ADDRESS>
//   <W ADDRESS>                 write the address           <w ADDRESS>
//                               (1..127 short, 128..10239 long)
//   <R CV>                      read a CV                   <r CV VALUE>
//   <R CV CBN CBS>              the same, older form        <r CBN|CBS|CV VALUE>
//   <W CV VALUE>                write a CV                  <r CV VALUE>
//   <W CV VALUE CBN CBS>        the same                    <r CBN|CBS|CV VALUE>
//   <B CV BIT VALUE>            write a bit                 <r CV BIT VALUE>
//   <B CV BIT VALUE CBN CBS>    the same                    <r CBN|CBS|CV BIT VALUE>
//   <V CV VALUE>                verify a CV                 <v CV VALUE> (the value read
//                                                           where it differs)
//   <V CV BIT VALUE>            verify a bit                <v CV BIT VALUE> (the same)
//   <1 PROG>  <0 PROG>          the programming track's     <p1 PROG>  <p0 PROG>
//                               power held on, let go       (<p0 PROG> when it fails)
// Parameters are decimal numbers separated by blanks; the callback numbers are echoed as
// sent. Values out of range are left to the operation (which refuses them: -1); a
// frame of the wrong shape is Bad (answered "<X>" by the caller). A frame that is none of
// these (also <1>, <0 MAIN>, <w ...>) is NotProgramming: the other commands' handler
// takes it.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "programming/operations.h"

namespace dcc::dccex {

struct ProgCommand {
  enum class Form {
    ReadAddress,
    WriteAddress,
    ReadCv,
    WriteCv,
    WriteBit,
    VerifyCv,
    VerifyBit,
    PowerOn,
    PowerOff,
  };
  Form form = Form::ReadCv;
  programming::ProgRequest request;  // all but the power forms
  bool callback = false;             // the CBN|CBS form
  int callbackNum = 0;
  int callbackSub = 0;
};

struct ProgParse {
  enum class Outcome { NotProgramming, Bad, Command };
  Outcome outcome = Outcome::NotProgramming;
  ProgCommand command;  // when Command
};

// `text`: a frame's text, between "<" and ">".
ProgParse ParseProgCommand(std::string_view text);

// The reply to `command` once its operation (or power request) ended with `result`.
std::string ProgReply(const ProgCommand& command, const programming::OpResult& result);

}  // namespace dcc::dccex
