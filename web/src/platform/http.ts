// HTTP requests made by the core on the page's behalf (for hosts the page's own fetch may not
// reach). The answer is a standard Response whose body streams in piece by piece as the core
// receives it; aborting the signal ends the transfer in the core.
import { invokeModule } from './core'

interface ResponseHead {
  status: number
  statusText: string
  url: string
  headers: [string, string][]
  rid: number
}

const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304])

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The operation was aborted.', 'AbortError')
}

async function requestBody(input: string | URL | Request, init: RequestInit, headers: Headers): Promise<number[] | null> {
  let bytes: ArrayBuffer | null = null
  if (init.body !== undefined && init.body !== null) {
    // Response serialises every kind of body (text, bytes, Blob, forms, streams) the same way a
    // request would, along with the content type that kind implies.
    const encoded = new Response(init.body)
    bytes = await encoded.arrayBuffer()
    const type = encoded.headers.get('Content-Type')
    if (type !== null && !headers.has('Content-Type')) headers.set('Content-Type', type)
  } else if (input instanceof Request && input.body !== null) {
    bytes = await input.arrayBuffer()
  }
  return bytes === null ? null : Array.from(new Uint8Array(bytes))
}

function responseHeaders(pairs: [string, string][]): Headers {
  const headers = new Headers()
  for (const [name, value] of pairs) {
    try {
      headers.append(name, value)
    } catch {
      // A header the web engine cannot represent is left out instead of failing the response.
    }
  }
  return headers
}

export async function fetch(input: string | URL | Request, init: RequestInit = {}): Promise<Response> {
  const signal = init.signal ?? (input instanceof Request ? input.signal : undefined) ?? undefined
  if (signal?.aborted) throw abortError(signal)

  const url = input instanceof Request ? input.url : String(input)
  const method = (init.method ?? (input instanceof Request ? input.method : 'GET')).toUpperCase()
  const headers = new Headers(init.headers ?? (input instanceof Request ? input.headers : undefined))
  const body = await requestBody(input, init, headers)

  const rid = await invokeModule<number>('http', 'fetch', { method, url, headers: [...headers], body })

  let controller: ReadableStreamDefaultController<Uint8Array> | null = null
  let finished = false
  const cancel = () => {
    if (finished) return
    finished = true
    signal?.removeEventListener('abort', onAbort)
    invokeModule('http', 'fetch_cancel', { rid }).catch(() => {
      // The transfer may already be over in the core; nothing is left to free then.
    })
  }
  const finish = () => {
    finished = true
    signal?.removeEventListener('abort', onAbort)
  }
  function onAbort() {
    cancel()
    try {
      controller?.error(abortError(signal!))
    } catch {
      // The stream was already closed or errored.
    }
  }
  signal?.addEventListener('abort', onAbort)
  if (signal?.aborted) onAbort()

  let head: ResponseHead
  try {
    head = await invokeModule<ResponseHead>('http', 'fetch_send', { rid })
  } catch (err) {
    finish()
    throw signal?.aborted ? abortError(signal) : err
  }
  if (signal?.aborted) throw abortError(signal)

  const nullBody = NULL_BODY_STATUSES.has(head.status)
  let stream: ReadableStream<Uint8Array> | null = null
  if (nullBody) {
    cancel()
  } else {
    stream = new ReadableStream<Uint8Array>(
      {
        start(c) {
          controller = c
        },
        async pull(c) {
          let piece: ArrayBuffer
          try {
            piece = await invokeModule<ArrayBuffer>('http', 'fetch_read_body', { rid: head.rid })
          } catch (err) {
            finish()
            c.error(signal?.aborted ? abortError(signal) : err)
            return
          }
          if (signal?.aborted) return // onAbort has already errored the stream
          if (piece.byteLength === 0) {
            finish()
            c.close()
            return
          }
          c.enqueue(new Uint8Array(piece))
        },
        cancel() {
          cancel()
        },
      },
      // Ask the core for a piece only when the reader wants one.
      { highWaterMark: 0 },
    )
  }

  // Response only takes final statuses from 200 to 599; anything else is carried over afterwards.
  const inRange = head.status >= 200 && head.status <= 599
  const response = new Response(stream, {
    status: inRange ? head.status : 200,
    statusText: head.statusText,
    headers: responseHeaders(head.headers),
  })
  Object.defineProperty(response, 'url', { value: head.url })
  if (!inRange) {
    Object.defineProperty(response, 'status', { value: head.status })
    Object.defineProperty(response, 'ok', { value: false })
  }
  return response
}
