/** The customer-service QR image address of a payment configuration, or empty. */
export function serviceQrImage(config: unknown): string {
  const cs = (config as { pay_service_cs?: { qrcode_image?: unknown } } | null)?.pay_service_cs
  const img = cs?.qrcode_image
  return typeof img === 'string' ? img.trim() : ''
}
