/*
 * Turns a sign-in error code into the Thai sentence shown to the user. Some codes share one
 * sentence, and each result views a string literal, so a caller may keep it without copying.
 */
#include "auth/texts.h"

namespace auth {

std::string_view error_text(native_auth::Error error) {
  using native_auth::Error;
  // There is no default label, so a compiler's switch warning can point out an Error value added
  // without a text. A value outside these cases reaches the last return, which gives the same text
  // as InvalidRequest.
  switch (error) {
    case Error::InvalidRequest:
    case Error::InvalidReply:
      return "ตรวจสอบการเข้าสู่ระบบไม่สำเร็จ กรุณากดเข้าสู่ระบบด้วย LINE แล้วลองใหม่";
    case Error::Unavailable:
      return "เชื่อมต่อระบบตรวจสอบสิทธิ์ไม่ได้ในขณะนี้ กรุณาลองใหม่อีกครั้ง";
    case Error::Unauthorized:
      return "คำขอนี้ไม่ได้รับอนุญาต กรุณาตรวจสอบการยืนยันในเบราว์เซอร์และสิทธิ์บัญชีพนักงาน";
    case Error::Expired:
      return "การเข้าสู่ระบบหมดอายุแล้ว กดเข้าสู่ระบบด้วย LINE เพื่อรับรหัสเชื่อมต่อใหม่";
    case Error::AuthorizationPending:
    case Error::SlowDown:
      return "กำลังรอการยืนยันในเบราว์เซอร์ กรุณารอสักครู่";
    case Error::StorageUnavailable:
      return "ยังใช้งานคลังข้อมูลเข้าสู่ระบบของเครื่องไม่ได้ แอปจึงยังไม่เปิดให้ใช้งาน กรุณาลองเปิดแอปรุ่นล่าสุดอีกครั้ง";
    case Error::VaultAccessDenied:
      return "macOS ยังไม่อนุญาตให้แอปเข้าถึงข้อมูลเข้าสู่ระบบ กรุณาปิดแล้วเปิดแอปรุ่นล่าสุดอีกครั้ง "
             "หากยังเกิดขึ้นให้ส่งข้อความนี้ให้ผู้ดูแล";
    case Error::Untrusted:
      return "กรุณาใช้แอป Tovana รุ่นที่ลงนามรับรอง เพื่อให้จัดเก็บข้อมูลเข้าสู่ระบบอย่างปลอดภัย";
    case Error::Unsupported:
      return "เครื่องนี้ยังไม่รองรับการจัดเก็บข้อมูลเข้าสู่ระบบอย่างปลอดภัย";
    case Error::Cancelled:
      return "ยกเลิกการเข้าสู่ระบบแล้ว";
  }
  return "ตรวจสอบการเข้าสู่ระบบไม่สำเร็จ กรุณากดเข้าสู่ระบบด้วย LINE แล้วลองใหม่";
}

}  // namespace auth
