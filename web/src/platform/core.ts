// The command call: the page's one road to the core. Every page-side module goes through it.
//
// One call is one POST to the command scheme. The named arguments travel as JSON, or a call may
// carry raw bytes instead (they never go through JSON or Base64). Status 200 resolves the call;
// any other status rejects it with the answer's value, normally the error text.

const CHANNEL = 'ipc://localhost/'

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | ArrayBufferView

export interface InvokeOptions {
  /** Request headers handed to the command along with the body (for example `uri`). */
  headers?: HeadersInit
}

function isBytes(value: unknown): value is ArrayBuffer | ArrayBufferView {
  // `instanceof ArrayBuffer` is false for buffers made in another realm (a worker, a frame).
  return ArrayBuffer.isView(value) || Object.prototype.toString.call(value) === '[object ArrayBuffer]'
}

async function readAnswer(response: Response): Promise<unknown> {
  const type = response.headers.get('Content-Type') ?? ''
  if (type.toLowerCase().startsWith('application/octet-stream')) {
    return response.arrayBuffer()
  }
  const text = await response.text()
  if (text === '') return null
  try {
    return JSON.parse(text)
  } catch {
    // A body that is not JSON is still the answer: keep it as its text rather than lose it.
    return text
  }
}

export async function invoke<T = unknown>(
  name: string,
  args: InvokeArgs = {},
  options: InvokeOptions = {},
): Promise<T> {
  const headers = new Headers(options.headers)
  let body: BodyInit
  if (isBytes(args)) {
    headers.set('Content-Type', 'application/octet-stream')
    body = args as BodyInit
  } else {
    headers.set('Content-Type', 'application/json')
    body = JSON.stringify(args)
  }
  const response = await fetch(CHANNEL + encodeURIComponent(name), {
    method: 'POST',
    headers,
    body,
  })
  const answer = await readAnswer(response)
  if (response.status !== 200) throw answer
  return answer as T
}

/** Calls one function of a page-side module ("plugin:<module>|<call>"). */
export function invokeModule<T = unknown>(
  module: string,
  call: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return invoke<T>(`plugin:${module}|${call}`, args)
}
