const TIME = "datetime(hour: 2-digit; minute: 2-digit; hour12: false)";
const TIME_SECONDS = "datetime(hour: 2-digit; minute: 2-digit; second: 2-digit; hour12: false)";

export const en = {
  Error: {
    Title: "An error occured",
    Message: {
      BAD_REQUEST: "The request is invalid.",
      UNAUTHORIZED: "Please log in.",
      FORBIDDEN: "You are not allowed to access this resource.",
      TOO_MANY_REQUESTS: "You are sending too many requests. Please try again later.",
      NOT_FOUND: "The requested resource could not be found.",
      UNKNOWN: "An unknown error occurred.",
      CONTEST_NOT_STARTED: "The contest has not started yet.",
      CONTEST_ENDED: "The contest has ended.",
      USER_EXITED: "You have already exited the contest.",
      JUDGE_COMPILATION: "Compilation Error",
      MODULE_ERROR: "An unknown error occurred.",
      NETWORK_ERROR: "Failed to connect to the server.",
      FILE_TOO_LARGE: "File too large.",
      UPLOAD_FAILED: "The file could not be uploaded. Please choose it again.",
    },
  },
  File: {
    Placeholder: "Drag and drop a file here or click to upload.",
    Select: "Select File",
    Change: "Change",
    OpenDir: "Open Folder",
    Size: "{{size, filesize}}",
    Dialog: {
      Title: "Choose a File",
      Open: "Open",
      Cancel: "Cancel",
    },
    Filter: {
      Zip: "ZIP archive",
      Certificate: "Certificate",
    },
    OnlyZip: 'Only a file whose name ends in ".zip" (in lower case) can be submitted.',
  },
  LoginWindow: {
    Title: "Login",
    BannerPage: {
      State: {
        None: "No ongoing contests.",
        Entrance: "Entrance",
        Started: "Started",
      },
      Multiple: "Multiple contests",
      TimeTable: `{{start, ${TIME}}} ~ {{end, ${TIME}}}`,
      Enter: "Enter",
      MoreInfo: "More Info",
    },
    LoginPage: {
      StudentId: "Student ID",
      Password: "Password",
      Enter: "Log In",
      Error: {
        UNAUTHORIZED: "The username or password is incorrect.",
      },
    },
  },
  SetupWindow: {
    Title: "Setup",
    NextButton: "Next",
    PreviousButton: "Previous",
    Timer: "{{sec, timeleft}} until exam starts",
    TimerEnd: "Exam has started.",
    IndexPage: {
      Ticket: {
        Title: "Admission Ticket",
        Id: "ID",
        Name: "Name",
        Subject: "Subject",
      },
      Comments: {
        Check:
          "Please verify that the information on your admission ticket is correct.\nIf there are any discrepancies, please contact the administration.",
        Wait: "Please wait until the exam start time. The exam window will open automatically when the exam begins.",
        Done: "The exam has already started. Please click the button below to open the exam window.",
      },
      Start: "Start Exam",
      Logout: {
        Button: "Log Out",
        Message: "Are you sure you want to sign out? Your submitted ID copies will be deleted.",
        Confirm: "Log Out",
      },
    },
    TermsPage: {
      Title: "Terms of Service",
      Comment: "Please read the terms below and agree to continue.",
      Agree: "I agree to the terms of service.<Muted>(required)</Muted>",
    },
    IdentityPage: {
      Title: "Identity Verification",
      Comment: "Please upload a copy of your ID.",
      Agree:
        'I have verified that the selected ID is included in the "Accepted Forms of Identification" listed in the examinee instructions.',
      Submit: "Submit",
    },
  },
  ExamWindow: {
    Header: {
      Time: {
        Left: "{{sec, timeleft}} left",
        Table: `{{time, ${TIME}}}`,
      },
      Submit: "Submit",
      Exit: {
        Title: "Exit",
        Message: "Are you sure you want to exit? You will not be able to re-enter the exam after exiting.",
        Agree: "I understand.",
        Confirm: "Exit",
        Uploading: "A file is still being sent. The exit waits until it has arrived.",
      },
    },
    AnswerRefused: "The server did not accept your answer to problem {{problem}}.",
    Article: {
      Score: "<s>Score</s> {{score}}",
      TimeLimit: "<s>Time Limit</s> {{timeLimit, duration}}",
      MemoryLimit: "<s>Memory Limit</s> {{memoryLimit}}",
      Point: "{{point}} pts",
      Copy: "Copy",
    },
    Chat: {
      Title: "Chat",
      Placeholder: "Type a message...",
      Send: "Send",
      User: {
        notice: "Notice",
        chat: "Proctor",
      },
    },
    Tabs: {
      Article: "Problem",
      Editor: "Editor",
    },
    Sheet: {
      ToCode: "Go to Code Problems",
      NoCode: "There is no code problem to show.",
    },
    Panel: {
      History: {
        Title: "History",
        Empty: "No history yet.",
        Placeholder: "Select an entry to see its details.",
        Loading: {
          Submit: "Submitting...",
          Test: "Testing...",
        },
        Time: `{{time, ${TIME_SECONDS}}}`,
        Submission: {
          Header: {
            Subtask: "Subtask",
            Status: "Status",
            Score: "Score",
          },
          Entry: {
            Name: "Subtask {{index}}",
            Overall: "Overall",
            Error: "Error",
            Source: "Source",
          },
        },
        Test: {
          Item: "Test",
          Testcase: "Testcase",
          Status: "Status",
          Time: "Time",
          Memory: "Memory",
          Restore: {
            Button: "Restore",
            Message:
              "Are you sure you want to restore the input/output values to this point? This action cannot be undone.",
            Confirm: "Restore",
          },
        },
      },
      Test: {
        Title: "Test",
        Run: "Run Test",
        Example: "Example {{id}}",
        Custom: "My Testcase {{id}}",
        Add: "Add Testcase",
        Placeholder: "Select a testcase.",
        Entry: {
          Input: "Input",
          Target: "Expected Output",
          Output: "Output",
          Error: "Error",
          Time: "Time",
          Memory: "Memory",
          InputPlaceholder: "Enter the input...",
          TargetPlaceholder: "Enter the expected output...",
          TimeValue: "{{time, duration}}",
        },
      },
    },
    Footer: {
      Connected: "Connected",
      Disconnected: "Connecting...",
    },
    Settings: {
      Theme: {
        Label: "Theme",
        Light: "Light",
        Dark: "Dark",
        System: "System Default",
      },
      Language: {
        Label: "Language",
      },
    },
    Judge: {
      Progress: {
        COMPILING: "Compiling",
        PREPARING_TESTS: "Preparing Tests",
        RUNNING_TESTS: "Running Tests",
        FINISHED: "Completed",
      },
      Result: {
        ACCEPTED: "Correct",
        WRONG_ANSWER: "Wrong Answer",
        TIME_LIMIT_EXCEEDED: "Time Limit Exceeded",
        MEMORY_LIMIT_EXCEEDED: "Memory Limit Exceeded",
        OUTPUT_LIMIT_EXCEEDED: "Output Limit Exceeded",
        RUNTIME_ERROR: "Runtime Error",
        COMPILATION_ERROR: "Compilation Error",
        SKIPPED: "Skipped",
      },
    },
  },
  Popup: {
    Kick: {
      Title: "Paused",
      Reasons: {
        DUPLICATE_SESSION: "You have entered the exam with the same ID on another device.",
        BY_ADMIN:
          "The administrator has forced you to exit the exam. Please contact the administration for more details.",
      },
      Button: "Close",
    },
    Monitor: {
      Title: "Multiple Monitors Detected",
      Description:
        "Multiple monitors were detected. Please disable all but one monitor and restart the program.",
      Button: "Close",
    },
    Survey: {
      Title: "Exam Finished",
      Comment: "Thank you for participating in the exam.\nPlease complete the survey to help us\nimprove future exams.",
      Buttons: {
        Confirm: "Take the Survey",
      },
    },
  },
};

export type Catalogue = typeof en;
