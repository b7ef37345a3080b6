// The fixed texts and limits of the agent's turn loop and tool step. Each
// failure point has its own text; error codes are never shown.
#pragma once

#include <cstddef>
#include <string_view>

namespace assistant {

// Counted in JobState::steps, which starts at 0 for each job, so a retry gets all 8 service calls
// again.
inline constexpr unsigned MAX_STEPS = 8;          // service calls per job
// Call records are kept in the Agent and outlive a JobState, which is why this allowance can span
// a message job and its retries while the step count cannot.
inline constexpr std::size_t MAX_CALLS = 32;      // tool calls per message job and its retries

namespace texts {

// Start of a job.
inline constexpr std::string_view NO_ACCOUNT_ACCESS = "ผู้ช่วยยังเข้าถึงบัญชี Tovana ไม่ได้ คุณทำงานต่อได้";
inline constexpr std::string_view NOT_SIGNED_IN = "ผู้ช่วยยังยืนยันบัญชีไม่ได้ คุณทำงานต่อได้";
inline constexpr std::string_view NO_CLIENT = "ยังเชื่อมต่อผู้ช่วยไม่ได้ คุณทำงานต่อได้";

// Retry and undo.
inline constexpr std::string_view NOTHING_TO_RETRY = "ไม่มีคำขอที่ส่งซ้ำได้";
// Asks for a new request, so unlike SERVICE_FAILED it must not go with an offer to retry.
inline constexpr std::string_view CONTEXT_CHANGED = "บริบทเปลี่ยนแล้ว กรุณาส่งคำขอใหม่";
inline constexpr std::string_view NOTHING_TO_UNDO = "ไม่มีการแก้ไขล่าสุดในแอปที่เลือกให้เลิกทำ";
inline constexpr std::string_view NO_CONNECTED_DOCUMENT = "ไม่พบเอกสารที่เชื่อมต่อ";
inline constexpr std::string_view NOT_CONNECTED = "แอปที่เลือกยังไม่เชื่อมต่อ";
// Without an answer the edit may or may not have been undone, so the text sends the employee to
// check the app and claims neither result.
inline constexpr std::string_view UNDO_EXCHANGE_FAILED = "งานเปลี่ยนหรือแอปไม่ตอบ กรุณาตรวจงานในแอปที่เลือก";
inline constexpr std::string_view UNDO_PEER_CHANGED = "แอปที่เชื่อมต่อเปลี่ยนแล้ว จึงไม่ทำคำสั่งต่อ";
inline constexpr std::string_view UNDO_FAILED = "เลิกทำไม่สำเร็จ";
inline constexpr std::string_view UNDO_NOTE = "ผู้ใช้เลิกทำการแก้ไขล่าสุดใน ";
// Ends in a space because the app's display word goes between this and UNDO_DONE_END: target 1
// gives "เลิกทำการแก้ไขล่าสุดใน Film แล้ว".
inline constexpr std::string_view UNDO_DONE = "เลิกทำการแก้ไขล่าสุดใน ";
inline constexpr std::string_view UNDO_DONE_END = " แล้ว";

// The editor hello.
inline constexpr std::string_view NO_TARGET_APP = "ไม่พบแอปที่เลือก";
// Starts with a space because it follows an app's display word; alone it would lack its subject.
// NOT_READY is built the same way.
inline constexpr std::string_view CONNECT_FAILED =
    " รุ่นที่เปิดอยู่ยังเชื่อมต่อผู้ช่วยไม่ได้ เปิดหรืออัปเดตแอปแล้วลองใหม่ โดยไม่ต้องปิดงานที่ยังไม่บันทึก";
inline constexpr std::string_view NOT_READY = " ยังไม่พร้อมรับคำสั่ง คุณทำงานในแอปต่อได้";
inline constexpr std::string_view VERSION_MISMATCH = "แอปที่เปิดอยู่ไม่ตรงกับรุ่นที่ติดตั้ง กรุณาตรวจแอปที่เปิดอยู่";

// Messages and steps.
inline constexpr std::string_view PREVIOUS_STOPPED = "คำขอก่อนหน้าหยุดแล้ว";
inline constexpr std::string_view THINKING = "DeepSeek กำลังคิด…";
inline constexpr std::string_view HISTORY_UNREADABLE = "อ่านประวัติไม่ได้";
inline constexpr std::string_view NO_REQUEST = "ไม่พบคำขอ";
inline constexpr std::string_view JOB_TOO_LARGE =
    "ข้อมูลคำสั่งในรอบนี้ยาวเกินไป กรุณาขอเฉพาะคำสั่งหรือส่วนงานที่ต้องการ ผลที่ทำไปแล้วจะไม่ถูกเรียกซ้ำอัตโนมัติ";
inline constexpr std::string_view REQUEST_INVALID = "ข้อมูลแชตไม่ตรงกับบริบท กรุณาเริ่มข้อความใหม่";
// Tells the employee to press retry, so it fits only a failure that leaves retry_request set, from
// which can_retry is answered.
inline constexpr std::string_view SERVICE_FAILED =
    "ติดต่อ DeepSeek ไม่ได้ กดลองใหม่ได้ งานและบัญชีของคุณยังอยู่ตามเดิม";
inline constexpr std::string_view REPLY_INVALID = "คำตอบไม่ตรงกับคำขอ จึงไม่ได้ทำคำสั่ง";
// Says that a window was opened and that saving is unconfirmed; keep both halves, since the
// outcome now depends on the employee.
inline constexpr std::string_view WAITING_FOR_EMPLOYEE =
    "เปิดหน้าต่างในแอปที่เลือกให้คุณดำเนินการแล้ว ยังไม่ได้ยืนยันว่าบันทึกงานสำเร็จ";
inline constexpr std::string_view STEP_LIMIT = "ครบจำนวนขั้นตอนในรอบนี้แล้ว กรุณาตรวจงานก่อนส่งคำขอถัดไป";

// The tool step.
inline constexpr std::string_view CALL_UNREADABLE = "อ่านคำสั่งไม่ได้";
// A repeated call id is acceptable only with the same name and arguments; CallRecord keeps their
// digest for that comparison.
inline constexpr std::string_view CALL_ID_REUSED = "รหัสคำสั่งซ้ำแต่ข้อมูลไม่ตรง จึงหยุดรอบนี้";
inline constexpr std::string_view CALL_LIMIT = "ครบจำนวนคำสั่งในรอบนี้แล้ว";
inline constexpr std::string_view NO_DOCUMENT = "ไม่พบเอกสารของแอปที่เลือก";
inline constexpr std::string_view EDITOR_NO_ANSWER = "แอปไม่ตอบหรือบริบทเปลี่ยนแล้ว หยุดรอบนี้ กรุณาตรวจงานในแอปที่เลือก";
inline constexpr std::string_view EDITOR_CHANGED = "แอปเปลี่ยนโปรเซสหรือรุ่นแล้ว จึงหยุดรอบนี้";
inline constexpr std::string_view WAITING_REASON = "กำลังรอให้คุณเลือกข้อมูลในหน้าต่างของแอป";

// Step labels.
inline constexpr std::string_view LABEL_WAITING = "กำลังรอให้คุณเลือกข้อมูล";
// Claims only that the launch request was sent, since the app's window may not be ready yet.
inline constexpr std::string_view LABEL_LAUNCH = "ส่งคำขอเปิดแอปแล้ว · ยังไม่ได้ยืนยันหน้าโปรแกรมพร้อม";
inline constexpr std::string_view LABEL_INSPECTED = "อ่านงานที่เปิดอยู่แล้ว";
inline constexpr std::string_view LABEL_LISTED = "อ่านรายการคำสั่งแล้ว";
inline constexpr std::string_view LABEL_NEW_BIN = "สร้างโฟลเดอร์ในโปรเจกต์แล้ว";
inline constexpr std::string_view LABEL_UNDONE = "เลิกทำคำสั่งแล้ว";
inline constexpr std::string_view LABEL_SAVED = "บันทึกงานแล้ว";
inline constexpr std::string_view LABEL_RAN = "แอปดำเนินการคำสั่งแล้ว";
inline constexpr std::string_view LABEL_FAILED = "ทำคำสั่งไม่สำเร็จ";

}  // namespace texts
}  // namespace assistant
