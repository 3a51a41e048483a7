// Texts that only arrange placeholders (File.Size and the time patterns) come from the English catalogue.
export const ko = {
  Error: {
    Title: "오류가 발생했습니다.",
    Message: {
      BAD_REQUEST: "잘못된 요청입니다.",
      UNAUTHORIZED: "로그인이 필요합니다.",
      FORBIDDEN: "접근 권한이 없습니다.",
      TOO_MANY_REQUESTS: "너무 많은 요청을 보내고 있습니다. 잠시 후 다시 시도해 주세요.",
      NOT_FOUND: "요청하신 리소스를 찾을 수 없습니다.",
      UNKNOWN: "알 수 없는 오류가 발생했습니다.",
      CONTEST_NOT_STARTED: "대회가 아직 시작되지 않았습니다.",
      CONTEST_ENDED: "대회가 종료되었습니다.",
      USER_EXITED: "이미 퇴장하셨습니다.",
      JUDGE_COMPILATION: "컴파일 오류",
      MODULE_ERROR: "알 수 없는 오류가 발생했습니다.",
      NETWORK_ERROR: "서버와의 연결에 실패하였습니다.",
      FILE_TOO_LARGE: "파일이 너무 큽니다.",
      UPLOAD_FAILED: "파일을 업로드하지 못했습니다. 다시 선택해 주세요.",
    },
  },
  File: {
    Placeholder: "파일을 끌어다 놓거나 클릭하여 업로드하세요.",
    Select: "파일 선택",
    Change: "변경",
    OpenDir: "폴더 열기",
    Dialog: {
      Title: "파일 선택",
      Open: "열기",
      Cancel: "취소",
    },
    Filter: {
      Zip: "ZIP 압축 파일",
      Certificate: "신분증",
    },
    OnlyZip: '이름이 ".zip"(소문자)으로 끝나는 파일만 제출할 수 있습니다.',
  },
  LoginWindow: {
    Title: "로그인",
    BannerPage: {
      State: {
        None: "진행 중인 대회가 없습니다.",
        Entrance: "입실 중",
        Started: "진행 중",
      },
      Multiple: "여러 개의 대회",
      Enter: "입장하기",
      MoreInfo: "자세히 보기",
    },
    LoginPage: {
      StudentId: "수험번호",
      Password: "비밀번호",
      Enter: "로그인",
      Error: {
        UNAUTHORIZED: "아이디 또는 패스워드가 일치하지 않습니다.",
      },
    },
  },
  SetupWindow: {
    Title: "시험 준비",
    NextButton: "다음",
    PreviousButton: "이전",
    Timer: "시험 시작까지: {{sec, timeleft}}",
    TimerEnd: "시험이 시작되었습니다.",
    IndexPage: {
      Ticket: {
        Title: "수험표",
        Id: "수험번호",
        Name: "성명",
        Subject: "응시 과목",
      },
      Comments: {
        Check: "수험표에 쓰여진 정보가 올바른지 확인해 주세요.\n잘못된 정보가 쓰여져 있다면, 감독관에게 문의해 주세요.",
        Wait: "시험 시작 시간까지 기다려 주세요. 시험이 시작되면 자동으로 시험 창이 열립니다.",
        Done: "시험이 이미 시작되었습니다. 아래 버튼을 눌러 시험 창을 열어 주세요.",
      },
      Start: "시험 시작",
      Logout: {
        Button: "로그아웃",
        Message: "정말 로그아웃하시겠습니까? 제출한 신분증은 삭제됩니다.",
        Confirm: "로그아웃",
      },
    },
    TermsPage: {
      Title: "이용 약관",
      Comment: "아래 약관을 읽고 동의해 주세요.",
      Agree: "이용 약관에 동의합니다.<Muted>(필수)</Muted>",
    },
    IdentityPage: {
      Title: "신분 확인",
      Comment: "신분증 사본을 업로드해 주세요.",
      Agree: '선택한 신분증이 응시자 안내사항의 "인정 신분증의 범위"에 포함됨을 제대로 확인하였습니다.',
      Submit: "제출",
    },
  },
  ExamWindow: {
    Header: {
      Time: {
        Left: "남은 시간: {{sec, timeleft}}",
      },
      Submit: "제출",
      Exit: {
        Title: "퇴장",
        Message: "퇴장 후에는 다시 입장하실 수 없습니다. 계속하시겠습니까?",
        Agree: "확인했습니다.",
        Confirm: "퇴장",
        Uploading: "아직 전송 중인 파일이 있습니다. 전송이 끝날 때까지 기다린 뒤 퇴장합니다.",
      },
    },
    AnswerRefused: "서버가 {{problem}}번 문제의 답안을 거부했습니다.",
    Article: {
      Score: "<s>점수</s> {{score}}",
      TimeLimit: "<s>시간 제한</s> {{timeLimit, duration}}",
      MemoryLimit: "<s>메모리 제한</s> {{memoryLimit}}",
      Point: "{{point}}점",
      Copy: "복사",
    },
    Chat: {
      Title: "채팅",
      Placeholder: "메시지를 입력하세요...",
      Send: "전송",
      User: {
        notice: "공지",
        chat: "감독",
      },
    },
    Tabs: {
      Article: "문제",
      Editor: "에디터",
    },
    Sheet: {
      ToCode: "코드 문제로 이동",
      NoCode: "표시할 코드 문제가 없습니다.",
    },
    Panel: {
      History: {
        Title: "기록",
        Empty: "기록이 없습니다.",
        Placeholder: "항목을 선택하면 자세한 내용이 표시됩니다.",
        Loading: {
          Submit: "제출 중...",
          Test: "테스트 중...",
        },
        Submission: {
          Header: {
            Subtask: "서브태스크",
            Status: "결과",
            Score: "점수",
          },
          Entry: {
            Name: "서브태스크 {{index}}",
            Overall: "전체",
            Error: "오류",
            Source: "소스 코드",
          },
        },
        Test: {
          Item: "테스트",
          Testcase: "테스트케이스",
          Status: "결과",
          Time: "시간",
          Memory: "메모리",
          Restore: {
            Button: "되돌리기",
            Message: "입/출력 값을 해당 시점으로 되돌리시겠습니까? 이 작업은 취소할 수 없습니다.",
            Confirm: "되돌리기",
          },
        },
      },
      Test: {
        Title: "테스트",
        Run: "테스트 실행",
        Example: "예제 {{id}}",
        Custom: "내 테스트케이스 {{id}}",
        Add: "테스트케이스 추가",
        Placeholder: "테스트케이스를 선택하세요.",
        Entry: {
          Input: "입력",
          Target: "예상 출력",
          Output: "출력",
          Error: "오류",
          Time: "시간",
          Memory: "메모리",
          InputPlaceholder: "입력값을 입력하세요...",
          TargetPlaceholder: "예상 출력값을 입력하세요...",
        },
      },
    },
    Footer: {
      Connected: "연결됨",
      Disconnected: "연결 중...",
    },
    Settings: {
      Theme: {
        Label: "테마",
        Light: "라이트",
        Dark: "다크",
        System: "시스템 기본값",
      },
      Language: {
        Label: "언어",
      },
    },
    Judge: {
      Progress: {
        COMPILING: "컴파일 중",
        PREPARING_TESTS: "테스트 준비 중",
        RUNNING_TESTS: "테스트 실행 중",
        FINISHED: "채점 완료",
      },
      Result: {
        ACCEPTED: "맞았습니다",
        WRONG_ANSWER: "틀렸습니다",
        TIME_LIMIT_EXCEEDED: "시간 초과",
        MEMORY_LIMIT_EXCEEDED: "메모리 초과",
        OUTPUT_LIMIT_EXCEEDED: "출력 초과",
        RUNTIME_ERROR: "런타임 에러",
        COMPILATION_ERROR: "컴파일 에러",
        SKIPPED: "건너뜀",
      },
    },
  },
  Popup: {
    Kick: {
      Title: "시험 중단",
      Reasons: {
        DUPLICATE_SESSION: "다른 기기에서 동일한 수험번호로 입장하셨습니다.",
        BY_ADMIN: "관리자가 귀하를 강제 퇴실 조치하였습니다. 자세한 사유는 감독관에게 문의하여 주시기 바랍니다.",
      },
      Button: "닫기",
    },
    Monitor: {
      Title: "다중 모니터 감지",
      Description: "다중 모니터가 감지되었습니다. 하나를 제외한 나머지 모니터를 모두 비활성화한 후 프로그램을 다시 실행해 주세요.",
      Button: "닫기",
    },
    Survey: {
      Title: "시험 종료",
      Comment:
        "모든 시험이 종료되었습니다. 수고 많으셨습니다.\n이번 시험의 응시 경험에 대해 여러분의 의견을 남겨 주세요. 응답 내용은 향후 시험 개선에 활용됩니다.",
      Buttons: {
        Confirm: "설문 참여하기",
      },
    },
  },
};
