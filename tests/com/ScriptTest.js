// The control as a page's script sees it, run by the system's script host (cscript): created by its
// ProgID, properties set and read by name, Send called, a failing member caught as an error. Prints
// one closing summary line that the test requires.
var checks = 0, failures = 0;
function check(condition, what) {
  checks++;
  if (!condition) {
    failures++;
    WScript.Echo("FAILED: " + what);
  }
}

var chat = new ActiveXObject("MurmoProj.Murmo");
chat.Caption = "Scripted caption";
check(chat.Caption === "Scripted caption", "Caption reads back what the script put");
check(chat.Visible === true && chat.Enabled === true, "booleans arrive as script booleans");
chat.AutoScroll = false;
check(chat.AutoScroll === false, "a boolean put");
chat.Cursor = -3;
check(chat.Cursor === -3, "a 16-bit integer");
chat.PixelsPerInch = 120;
check(chat.PixelsPerInch === 120, "a 32-bit integer");
chat.AxBorderStyle = 2;
check(chat.AxBorderStyle === 2, "an enumeration value");
chat.Color = 0x102030;
check(chat.Color === 0x102030, "an OLE colour");
check(typeof chat.Font === "object" && chat.Font !== null, "the font is an object");
check(chat.ReceiveBuffer === "" && chat.UserListHTML === "" && chat.UserListString === "",
      "the output properties read empty outside events");
chat.ImageIconURL = "http://img.example/1.png";
check(chat.ImageIconURL === "", "ImageIconURL reads empty");
chat.Send("nobody hears this");

var failed = false;
try {
  chat.Inputs = "not;enough;fields";
} catch (e) {
  failed = (e.number >>> 0) === 0x80004005;
}
check(failed, "a launcher string that does not decode raises E_FAIL in the script");
check(chat.Inputs === "not;enough;fields", "Inputs reads the text last put");

var unknown = false;
try {
  chat.NoSuchMember = 1;
} catch (e) {
  unknown = true;
}
check(unknown, "an unknown member raises an error");

chat = null;
CollectGarbage();
WScript.Echo("murmo-com-script: " + checks + " checks, " + failures + " failed");
WScript.Quit(failures === 0 ? 0 : 1);
